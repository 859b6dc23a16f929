#include "tests/support/portable_listing.hpp"
#include "platform/host_paths.hpp"

namespace fs = std::filesystem;

namespace {

// The entry's own type. The listing tells it on most hosts, so asking costs
// no look at the file; a link is asked about first, as the answers for a
// folder or a file follow links.
fs::file_type own_type(const fs::directory_entry& entry, std::error_code& error)
{
    if (entry.is_symlink(error))
        return fs::file_type::symlink;
    if (!error && entry.is_directory(error))
        return fs::file_type::directory;
    if (!error && entry.is_regular_file(error))
        return fs::file_type::regular;
    return error ? fs::file_type::none : fs::file_type::unknown;
}

}  // namespace

bool list_folder_entries_portable(const fs::path& folder, std::vector<FolderEntry>& entries,
                                  std::error_code& error)
{
    entries.clear();
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        FolderEntry listed;
        listed.name = utf8_text(entry->path().filename());
        listed.type = own_type(*entry, listed.error);
        if (listed.type == fs::file_type::regular)
            listed.version.size = static_cast<int64>(entry->file_size(listed.error));
        entries.push_back(std::move(listed));
    }
    return !error;
}
