#include <windows.h>

#include <io.h>
#include <string_view>
#include <vector>

#include "platform/host_reads.hpp"
#include "platform/folder_listing.hpp"

namespace fs = std::filesystem;

namespace {

// Links, junctions and the other reparse points that lead elsewhere are
// links; any other (a file kept in a cloud, say) is what its attributes say.
fs::file_type type_of_attributes(DWORD attributes, DWORD reparse_tag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_tag_leads_elsewhere(reparse_tag))
        return fs::file_type::symlink;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? fs::file_type::directory : fs::file_type::regular;
}

// The search gives a reparse point's tag in dwReserved0.
fs::file_type type_of_found(const WIN32_FIND_DATAW& found)
{
    return type_of_attributes(found.dwFileAttributes, found.dwReserved0);
}

void take_listed(std::wstring_view name, fs::file_type type, uint64 size, uint64 last_write,
                 std::vector<FolderEntry>& entries)
{
    if (name == L"." || name == L"..")
        return;
    FolderEntry listed;
    listed.name = utf8_text(fs::path(name));
    listed.type = type;
    if (type == fs::file_type::regular)
        listed.version = file_version_of(size, last_write);
    entries.push_back(std::move(listed));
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
        take_listed(found.cFileName, type_of_found(found),
                    (static_cast<uint64>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                    (static_cast<uint64>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                        found.ftLastWriteTime.dwLowDateTime,
                    entries);
    } while (FindNextFileW(search, &found));
    if (DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES)
        error = error_code_from_windows(last);
    FindClose(search);
    return !error;
}

// Long paths take any length Windows' names reach.
bool within_path_limit(const fs::path&)
{
    return true;
}

namespace {

// Hands each entry of the folder's own listing, from its start, to take;
// false with the error when it cannot be listed to its end.
template <class Take>
bool for_each_listed(int folder, std::error_code& error, Take take)
{
    error.clear();
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(folder));
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    auto buffer_bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(handle, kind, buffer.data(), buffer_bytes)) {
            if (DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES)
                error = error_code_from_windows(last);
            break;
        }
        auto* bytes = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            take(*info, std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
            if (info->NextEntryOffset == 0)
                break;
            bytes += info->NextEntryOffset;
        }
    }
    return !error;
}

}  // namespace

// For a reparse point the listing tells its tag in place of the size of
// extended attributes.
bool list_open_folder_entries(int folder, std::vector<FolderEntry>& entries, std::error_code& error)
{
    entries.clear();
    return for_each_listed(folder, error, [&entries](const FILE_ID_BOTH_DIR_INFO& info, std::wstring_view name) {
        take_listed(name, type_of_attributes(info.FileAttributes, info.EaSize),
                    static_cast<uint64>(info.EndOfFile.QuadPart), static_cast<uint64>(info.LastWriteTime.QuadPart),
                    entries);
    });
}

bool list_folder_names(int folder, std::vector<std::string>& names, std::error_code& error)
{
    names.clear();
    return for_each_listed(folder, error, [&names](const FILE_ID_BOTH_DIR_INFO&, std::wstring_view name) {
        if (name != L"." && name != L"..")
            names.push_back(utf8_text(std::filesystem::path(name)));
    });
}
