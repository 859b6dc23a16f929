#include <windows.h>

#include "platform/host_reads.hpp"
#include "local_client/folder_listing.hpp"

namespace fs = std::filesystem;

namespace {

// Links, junctions and the other reparse points that lead elsewhere are
// links; any other (a file kept in a cloud, say) is what its attributes say.
// The search gives a reparse point's tag in dwReserved0.
fs::file_type type_of_found(const WIN32_FIND_DATAW& found)
{
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_tag_leads_elsewhere(found.dwReserved0))
        return fs::file_type::symlink;
    return found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? fs::file_type::directory : fs::file_type::regular;
}

}  // namespace

// Windows' own search, on the folder's long form: the standard library's
// calls fail on paths past 260 characters here, long form or not. The search
// tells each entry's type and size.
bool list_folder_entries(const fs::path& folder, std::vector<FolderEntry>& entries,
                         std::error_code& error)
{
    entries.clear();
    error.clear();
    std::wstring long_folder = long_path(folder).native();
    DWORD attributes = GetFileAttributesW(long_folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = attributes == INVALID_FILE_ATTRIBUTES ? error_code_from_windows(GetLastError())
                                                      : std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((long_folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = error_code_from_windows(GetLastError());
        return false;
    }
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        FolderEntry listed;
        listed.name = utf8_text(fs::path(name));
        listed.type = type_of_found(found);
        if (listed.type == fs::file_type::regular)
            listed.version = file_version_of(
                (static_cast<uint64>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                (static_cast<uint64>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                    found.ftLastWriteTime.dwLowDateTime);
        entries.push_back(std::move(listed));
    } while (FindNextFileW(search, &found));
    if (DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES)
        error = error_code_from_windows(last);
    FindClose(search);
    return !error;
}
