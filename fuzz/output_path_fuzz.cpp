// Any output path: the cleaned path stays inside its own text, is relative,
// names nothing outside the working directory, and every folder made is one
// it passes through; and so it is under the Windows reading too, in which
// either separator splits, a ':' names a drive or a stream, trailing dots and
// spaces are dropped and device names open devices. Split at its first line
// end, the input is also a run of two paths, the second given the folder the
// first went into: they come out as they do from a call each.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "export/output_path.hpp"
#include "platform/host.hpp"
#include "platform/host_windows_names.hpp"

namespace fs = std::filesystem;

// make_folder as make_output_dirs calls it: the link wraps the calls (see
// CMakeLists.txt), so that each folder asked for is seen by its text.
extern "C" void __real__Z11make_folderPKc(const char* folder);

namespace {

std::vector<std::string> folders_asked;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The working directory becomes <sandbox>/inside; anything that appears in
// <sandbox> beside it escaped. The sandbox lies in the directory the fuzzer
// was started in, which fuzz/run-fuzzers removes afterwards.
const fs::path& sandbox()
{
    static const fs::path path = [] {
        std::string pattern = (fs::current_path() / "output-path-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        fs::create_directory(fs::path(pattern) / "inside");
        fs::current_path(fs::path(pattern) / "inside");
        return fs::path(pattern);
    }();
    return path;
}

void check_cleaned(const char* cleaned)
{
    check(std::strchr("\\/. \t:", cleaned[0]) == nullptr || cleaned[0] == '\0');
    const char* separators = HOST_SEPARATOR == '/' ? "\\" : "/";
    check(std::strpbrk(cleaned, separators) == nullptr);
    // Only the file's own name may be "..", and the open of that fails.
    for (const char* component = cleaned;;) {
        const char* end = std::strchr(component, HOST_SEPARATOR);
        if (!end)
            break;
        check(std::string(component, end) != "..");
        component = end + 1;
    }
}

// Every folder made is one of the folders the cleaned path passes through;
// a "." or an empty component names the folder it stands in.
void check_folders_made(const fs::path& inside, const char* cleaned)
{
    std::string text = cleaned;
    std::size_t last_separator = text.rfind(HOST_SEPARATOR);
    fs::path passed = fs::path(last_separator == std::string::npos ? std::string()
                                                                   : text.substr(0, last_separator))
                          .lexically_normal();
    for (auto it = fs::recursive_directory_iterator(inside); it != fs::recursive_directory_iterator();
         ++it) {
        check(it->is_directory() && !it->is_symlink());
        fs::path made = it->path().lexically_relative(inside);
        auto passed_component = passed.begin();
        for (const fs::path& component : made) {
            check(passed_component != passed.end() && *passed_component == component);
            ++passed_component;
        }
    }
}

void empty_folder(const fs::path& folder)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

std::set<fs::path> folders_below(const fs::path& folder)
{
    std::set<fs::path> folders;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        folders.insert(it->path().lexically_relative(folder));
    return folders;
}

// The cleaned texts of the run, and the folders it left.
std::pair<std::string, std::set<fs::path>> run_of_two(const fs::path& inside, const std::string& first,
                                                      const std::string& second, bool keep_made_folder)
{
    empty_folder(inside);
    std::string made_folder;
    std::string* kept = keep_made_folder ? &made_folder : nullptr;
    std::string texts[2] = {first, second};
    std::string cleaned;
    for (std::string& text : texts)
        cleaned.append(make_output_dirs(text.data(), kept)).push_back('\0');
    return {cleaned, folders_below(inside)};
}

// Each folder was asked for by the text of the cleaned path up to one of its
// separators, outermost first.
void check_folders_asked(const char* cleaned)
{
    std::string_view path = cleaned;
    std::size_t previous = 0;
    for (const std::string& folder : folders_asked) {
        check(folder.size() > previous && folder.size() < path.size());
        check(path.substr(0, folder.size()) == folder && path[folder.size()] == HOST_SEPARATOR);
        previous = folder.size() + 1;
    }
}

// Win32 opens these as devices, with any extension and with spaces before it.
bool is_device_name(std::string_view name)
{
    static const std::set<std::string, std::less<>> devices = [] {
        std::set<std::string, std::less<>> names = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const char* port : {"COM", "LPT"}) {
            for (const char* number : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00B9",
                                       "\u00B2", "\u00B3"})
                names.insert(std::string(port) + number);
        }
        return names;
    }();
    std::string stem(name.substr(0, name.find('.')));
    stem.erase(stem.find_last_not_of(' ') + 1);
    for (char& byte : stem)
        byte = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    return devices.count(stem) > 0;
}

// A component that Windows reads back as the very name stored: no byte it
// refuses (a ':' among them), nothing for Win32 to drop at its end, so that
// it can never be read as "." or "..", and no device.
void check_stored_component(const std::string& component)
{
    check(!component.empty());
    for (char byte : component)
        check(!(byte >= 1 && byte <= 31) && std::strchr("<>:\"|?*\\/", byte) == nullptr);
    check(component.back() != '.' && component.back() != ' ');
    check(component != "." && component != "..");
    check(!is_device_name(component));
}

// The cleaned path and the folders asked for as the Windows host stores them
// below the output folder: a relative path of components that read back as
// stored, with each folder one level below the one before it and all of them
// on the way to the file.
void check_windows_reading(const char* cleaned)
{
    std::vector<std::string> path = storable_components(cleaned);
    std::string joined;
    for (const std::string& component : path) {
        check_stored_component(component);
        joined += (joined.empty() ? "" : "\\") + component;
    }
    // No root, share or drive: a relative path, and no ':' anywhere.
    check(joined.empty() || (!is_windows_separator(joined[0]) && joined.find(':') == std::string::npos));

    bool names_a_folder = cleaned[0] != '\0' && is_windows_separator(cleaned[std::strlen(cleaned) - 1]);
    std::size_t levels = 0;
    for (const std::string& folder_text : folders_asked) {
        std::vector<std::string> folder = storable_components(folder_text);
        check(folder.size() == ++levels);
        check(folder.size() < path.size() || (names_a_folder && folder.size() == path.size()));
        for (std::size_t level = 0; level < folder.size(); ++level)
            check(folder[level] == path[level]);
    }
}

}  // namespace

extern "C" void __wrap__Z11make_folderPKc(const char* folder)
{
    folders_asked.push_back(folder);
    __real__Z11make_folderPKc(folder);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& root = sandbox();
    std::string input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, input.find('\0'));
    std::string text = input;
    folders_asked.clear();
    char* cleaned = make_output_dirs(text.data());
    check(cleaned >= text.data() && cleaned <= text.data() + text.size());
    check_cleaned(cleaned);
    check(fs::path(cleaned).is_relative());
    check_folders_made(root / "inside", cleaned);
    check_folders_asked(cleaned);
    check_windows_reading(cleaned);

    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        check(entry.path().filename() == "inside");

    if (std::size_t line_end = input.find('\n'); line_end != std::string::npos) {
        std::string first = input.substr(0, line_end);
        std::string second = input.substr(line_end + 1);
        check(run_of_two(root / "inside", first, second, true) ==
              run_of_two(root / "inside", first, second, false));
    }
    empty_folder(root / "inside");
    return 0;
}
