/*
 * Makes, fills, inspects and removes the folders that tests work in. Two sets of helpers with the
 * same names, one for Windows and one for other hosts, hide how a tree is walked: files_below,
 * lock_files_below and folders_below each hand for_each_entry a lambda that picks entries and
 * collects them in a sorted container. A TempDir makes its folder in the constructor and gives it
 * to remove_tree in the destructor, unless a death test's child took the folder over through an
 * environment variable. Reading and writing throw on failure, while remove_tree ignores errors
 * because it runs in a destructor.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Called with the name below the folder (UTF-8, '/' between folders), the
// path, and whether it is a folder, for every regular file and folder below
// the folder; links are not followed.
using EntryVisit = std::function<void(const std::string&, const fs::path&, bool)>;

#ifdef _WIN32
// The long form lifts the 260-character limit, which tests go past on
// purpose; Windows takes it literally. The standard library's file system
// calls fail past that limit here, long form or not, so the tree is walked
// and made with Windows' own calls.
fs::path long_path(const fs::path& path)
{
    // Paths that visit_tree hands out have the prefix already, and read_file passes them through
    // here again; a second prefix would make them unusable.
    if (path.native().rfind(L"\\\\?\\", 0) == 0)
        return path;
    std::wstring full = fs::absolute(path).lexically_normal().make_preferred().wstring();
    // C:/a/../b becomes \\?\C:\b. A share such as \\host\share loses its two leading backslashes
    // and becomes \\?\UNC\host\share.
    return full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

// Calls visit(path, is_folder) for everything below the folder, each folder
// after its contents; links are not followed.
template <class Visit>
void visit_tree(const std::wstring& folder, const Visit& visit)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // A folder that is missing or cannot be listed counts as empty.
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = folder + L"\\" + name;
        // A link to a folder is a reparse point too; reporting it as no folder keeps the walk from
        // entering what it leads to.
        bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                         !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (is_folder)
            visit_tree(path, visit);
        visit(path, is_folder, entry.dwFileAttributes);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

void remove_tree(const fs::path& folder)
{
    std::wstring root = long_path(folder).wstring();
    visit_tree(root, [](const std::wstring& path, bool is_folder, DWORD) {
        if (is_folder) {
            RemoveDirectoryW(path.c_str());
        } else {
            // DeleteFileW refuses a read-only file, so the attributes are reset first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    });
    // RemoveDirectoryW takes only an empty folder, so the root goes last, after its contents.
    RemoveDirectoryW(root.c_str());
}

void make_folders(const fs::path& folder)
{
    std::wstring path = long_path(folder).wstring();
    for (std::size_t separator = path.find(L'\\', 4); separator != std::wstring::npos;
         separator = path.find(L'\\', separator + 1))
        CreateDirectoryW(path.substr(0, separator).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

void for_each_entry(const fs::path& folder, const EntryVisit& found)
{
    std::wstring root = long_path(folder).wstring();
    visit_tree(root, [&](const std::wstring& path, bool is_folder, DWORD attributes) {
        // visit_tree reports links as files, so they have to be dropped here by their attribute.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return;
        // The 1 skips the separator after the root: below \\?\C:\t, the path \\?\C:\t\a\b is named
        // a/b.
        std::u8string name = fs::path(path.substr(root.size() + 1)).generic_u8string();
        found(std::string(name.begin(), name.end()), path, is_folder);
    });
}

// Names the variable that hands the n-th TempDir of the running test to a
// death test's child.
std::wstring inherited_folder_variable()
{
    // These live as long as the process, and the count starts again at 1 when the running test's
    // name changes. Parent and child therefore give a TempDir the same number as long as the test
    // makes its folders in the same order.
    static std::string test;
    static int made = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
    if (name != test) {
        test = name;
        made = 0;
    }
    return L"NIMBEX_TEST_FOLDER_" + std::to_wstring(++made);
}

// Wine's own export, absent on Windows.
using UnixFileName = char* (*)(const wchar_t*);

UnixFileName wine_unix_file_name()
{
    return reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Wine's own export that runs a Unix program, waiting for it when asked.
using UnixSpawn = LONG (*)(char* const* arguments, int wait);

UnixSpawn wine_unix_spawn()
{
    // Null where ntdll.dll has no such export, which run_unix_shell turns into false.
    return reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
}

#else
fs::path long_path(const fs::path& path)
{
    return path;
}

void remove_tree(const fs::path& folder)
{
    std::error_code ignored;
    // Tests take permissions away to provoke failures; give them back so the
    // folder can go.
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // fs::permissions follows links, so a link is skipped lest the mode of a file outside the
        // folder change. A folder gets its permissions before the increment that enters it.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder, ignored);
}

void make_folders(const fs::path& folder)
{
    fs::create_directories(folder);
}

void for_each_entry(const fs::path& folder, const EntryVisit& found)
{
    // A folder that a test made unlistable is named but not entered, where
    // permissions bind this process.
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
        // The link test has to be there because is_regular_file and is_directory look at what a
        // link leads to.
        if (!entry.is_symlink() && (entry.is_regular_file() || entry.is_directory()))
            found(fs::relative(entry.path(), folder).generic_string(), entry.path(), entry.is_directory());
    }
}
#endif

}  // namespace

#ifdef _WIN32
// Runs the shell command on the Unix side with the arguments as $1, $2...;
// false where there is no Unix side or the command fails to start.
bool run_unix_shell(const std::string& command, std::vector<std::string> arguments)
{
    UnixSpawn spawn = wine_unix_spawn();
    if (!spawn)
        return false;
    // After -c and the command, sh takes the next word as $0; the extra "sh" fills that place so
    // that the caller's arguments start at $1. Passed as words of their own, they need no quoting
    // for spaces or quotes.
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", command, "sh"});
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must not change from here until the
    // spawn returns.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return spawn(argv.data(), 1) == 0;
}
#endif

TempDir::TempDir()
{
#ifdef _WIN32
    // Counted in parent and child alike, before the check for a child, or the two would fall out
    // of step.
    std::wstring variable = inherited_folder_variable();
    if (testing::internal::InDeathTestChild()) {
        // Without the variable the parent made no such folder before the child started; the child
        // then makes one of its own below and, as its owner, removes it.
        if (const wchar_t* folder = _wgetenv(variable.c_str())) {
            path_ = folder;
            owned_ = false;
            return;
        }
    }
#endif
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("nimbex-test-" + std::to_string(random()));
        // False means that the name is taken, so another number is tried; other failures throw at
        // once.
        if (fs::create_directory(candidate)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
            path_ = candidate;
#ifdef _WIN32
            // A child process inherits the environment, which is how a death test's child finds
            // this folder.
            _wputenv_s(variable.c_str(), path_.c_str());
#endif
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    if (!owned_)
        return;
    remove_tree(path_);
#ifdef _WIN32
    // Names that Windows cannot use are left for the Unix side to remove.
    std::error_code ignored;
    if (fs::exists(long_path(path_), ignored))
        (void)run_unix_shell("rm -rf \"$1\"", {host_side_name(path_)});
#endif
}

void write_file(const fs::path& path, const std::string& bytes)
{
    // A bare file name has no parent, and so no folder to make.
    if (path.has_parent_path())
        make_folders(path.parent_path());
    // Binary mode keeps Windows from turning each '\n' into "\r\n", which would change the sizes
    // that tests count on.
    std::ofstream out(long_path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here too, since writing to a failed stream leaves
    // it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(long_path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

bool is_lock_file(const fs::path& path, const std::string& bytes)
{
    // In "1234\n" the first character that is no digit is at 4, the last place, so it matches; in
    // "12a\n" it is at 2, so it does not. The size check comes before back(), which an empty
    // string does not allow.
    return path.filename() == ".nimbex-lock" && bytes.size() > 1 && bytes.back() == '\n' &&
           bytes.find_first_not_of("0123456789") == bytes.size() - 1;
}

}  // namespace

std::map<std::string, std::string> files_below(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for_each_entry(folder, [&](const std::string& name, const fs::path& path, bool is_folder) {
        if (is_folder || path.filename() == ".nimbex-catalogue")
            return;
        std::string bytes = read_file(path);
        // A lock file with other contents stays in the result, so a test that compares whole trees
        // notices it.
        if (!is_lock_file(path, bytes))
            files[name] = std::move(bytes);
    });
    return files;
}

std::map<std::string, std::string> lock_files_below(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for_each_entry(folder, [&](const std::string& name, const fs::path& path, bool is_folder) {
        if (!is_folder && path.filename() == ".nimbex-lock")
            files[name] = read_file(path);
    });
    return files;
}

bool make_symlink(const fs::path& target, const fs::path& link)
{
    std::error_code error;
    // A relative target is looked up from the link's own folder, as the link will resolve it, not
    // from the working directory. Windows makes links to folders and to files in different ways.
    if (fs::is_directory(target.is_absolute() ? target : link.parent_path() / target))
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    return !error;
}

std::set<std::string> folders_below(const fs::path& folder)
{
    std::set<std::string> folders;
    for_each_entry(folder, [&](const std::string& name, const fs::path&, bool is_folder) {
        if (is_folder)
            folders.insert(name);
    });
    return folders;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& folder)
    : earlier_(fs::current_path())
{
    // Changing to a missing folder would throw. The earlier folder is already stored by now, as
    // members are initialised before the body.
    fs::create_directories(folder);
    fs::current_path(folder);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    std::error_code ignored;
    fs::current_path(earlier_, ignored);
}

std::string host_side_name(const fs::path& path)
{
#ifdef _WIN32
    if (UnixFileName unix_file_name = wine_unix_file_name()) {
        char* name = unix_file_name(long_path(path).c_str());
        if (!name)
            throw std::runtime_error("Wine gives no Unix name for " + path.string());
        std::string text = name;
        // The name was allocated on the process heap by Wine; it is copied into text before it is
        // freed.
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    }
#endif
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool write_host_side_file(const fs::path& folder, const std::string& name, const std::string& bytes)
{
#ifdef _WIN32
    // The check comes first so that host_side_name is asked for a Unix name only where Wine can
    // give one. printf %s writes the bytes without reading any '%' or backslash in them as a
    // format.
    return wine_unix_file_name() &&
           run_unix_shell("mkdir -p \"$1/$(dirname \"$2\")\" && printf %s \"$3\" > \"$1/$2\"",
                          {host_side_name(folder), name, bytes});
#else
    write_file(folder / name, bytes);
    return true;
#endif
}

std::int64_t modification_time(const fs::path& path)
{
    // Rounds towards the earlier second even before 1970: half a second before the epoch gives -1,
    // not 0.
    return std::chrono::floor<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(long_path(path))))
        .time_since_epoch()
        .count();
}

void set_modification_time(const fs::path& path, std::int64_t unix_time)
{
    std::chrono::sys_seconds time{std::chrono::seconds(unix_time)};
    fs::last_write_time(long_path(path), std::chrono::file_clock::from_sys(time));
}

std::uint64_t file_identity(const fs::path& path)
{
#ifdef _WIN32
    // Access 0 is enough to ask for the file's information, and the reparse flag opens a link
    // itself, as lstat does in the other branch.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    // Joins the two 32-bit halves: high 1 and low 2 give 4294967298.
    return known ? std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow : 0;
#else
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
#endif
}

std::vector<std::string> run_folders_below(const fs::path& output_folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a missing folder yields no entries instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(output_folder / ".nimbex-versions", error)) {
        std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    // Directory iteration has no fixed order, so tests that compare names need the sort.
    std::sort(names.begin(), names.end());
    return names;
}
