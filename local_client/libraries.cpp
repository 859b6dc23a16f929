#include <algorithm>
#include <set>
#include <system_error>

#include "platform/host_reads.hpp"
#include "local_client/data_file.hpp"
#include "local_client/libraries.hpp"
#include "local_client/problems.hpp"

namespace fs = std::filesystem;

namespace {

bool is_library_number(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(),
                                       [](char byte) { return byte >= '0' && byte <= '9'; });
}

// Both forms: numbered blocks that hold a path, and, in older files,
// numbered keys whose value is the path itself.
void listed_library_folders(const fs::path& steam_folder, const fs::path& file,
                            std::vector<fs::path>& folders)
{
    std::optional<KeyValue> document = load_keyvalues_file(file, false);
    if (!document)
        return;
    const KeyValue* list = find_block(*document, "libraryfolders");
    if (!list) {
        report_problem(Severity::warning, file, 0, "no \"libraryfolders\" block");
        return;
    }
    for (const KeyValue* entry : distinct_entries(*list)) {
        if (!is_library_number(entry->key))
            continue;
        const std::string* path = entry->is_block ? find_text(*entry, "path") : &entry->text;
        if (!path || path->empty()) {
            report_problem(Severity::warning, file, entry->line,
                           "library \"" + entry->key + "\" passed over: no path");
            continue;
        }
        folders.push_back((steam_folder / host_path(*path)).lexically_normal());
    }
}

std::string folder_text(const fs::path& folder)
{
    std::string text = utf8_text(folder);
    while (text.size() > 1 && (text.back() == '/' || text.back() == HOST_SEPARATOR))
        text.pop_back();
    return text;
}

}  // namespace

std::vector<Library> find_libraries(const fs::path& steam_folder)
{
    std::vector<fs::path> folders = {steam_folder};
    // Joined a component at a time, so that warnings name them with the
    // host's separators.
    for (const char* listing_folder : {"steamapps", "config"})
        listed_library_folders(steam_folder, steam_folder / listing_folder / "libraryfolders.vdf", folders);

    std::vector<Library> libraries;
    std::set<fs::path> resolved;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::path real = resolved_path(folder, error);
        if (error) {
            // A library that is not there (a drive unplugged) holds nothing of
            // this machine's; one that cannot be looked into may.
            bool absent = error == std::errc::no_such_file_or_directory;
            report_problem(absent ? Severity::note : Severity::warning, folder, 0,
                           "library folder passed over: " + error.message());
            continue;
        }
        if (resolved.insert(real).second)
            libraries.push_back({folder, folder_text(folder)});
    }
    return libraries;
}
