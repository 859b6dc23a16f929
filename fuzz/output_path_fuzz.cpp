// Any output path: the cleaned path stays inside its own text, is relative,
// names nothing outside the working directory, and every folder to be made is
// one it passes through; and so it is under the Windows reading too, in which
// either separator splits, a ':' names a drive or a stream, trailing dots and
// spaces are dropped and device names open devices. Split at its first line
// end, the input is also a run of two paths, the second given the folder the
// first went into: they ask for the same folders as a call each. All of that
// touches only the text. Over real folders, slower: what make_output_dirs
// makes lies inside the working directory, on the way to the file; under
// libFuzzer that is checked for one input in SAMPLED_ON_DISK, every input
// when the seeds are replayed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/output_path.hpp"
#include "platform/host.hpp"
#include "platform/host_windows_names.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SAMPLED_ON_DISK = 256;
bool every_input_on_disk = true;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The folders make_output_dirs asks for, by their text, outermost first.
std::vector<std::string_view> folders_to_make(char* cleaned, const std::string* made_folder = nullptr)
{
    std::vector<std::string_view> folders;
    for (char* end = cleaned; (end = next_folder_to_make(cleaned, end, made_folder)); ++end)
        folders.emplace_back(cleaned, static_cast<std::size_t>(end - cleaned));
    return folders;
}

// The folder a cleaned path's file goes into, as made_folder holds it.
std::string_view folder_of(std::string_view cleaned)
{
    std::size_t last_separator = cleaned.rfind(HOST_SEPARATOR);
    return last_separator == std::string_view::npos ? std::string_view() : cleaned.substr(0, last_separator + 1);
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
        check(std::string_view(component, static_cast<std::size_t>(end - component)) != "..");
        component = end + 1;
    }
}

// Each folder is the text of the cleaned path up to one of its separators,
// outermost first.
void check_folders_asked(const char* cleaned, const std::vector<std::string_view>& folders)
{
    std::string_view path = cleaned;
    std::size_t previous = 0;
    for (std::string_view folder : folders) {
        check(folder.size() > previous && folder.size() < path.size());
        check(path.substr(0, folder.size()) == folder && path[folder.size()] == HOST_SEPARATOR);
        previous = folder.size() + 1;
    }
}

// Win32 opens these as devices, with any extension and with spaces before it.
bool is_device_name(std::string_view name)
{
    static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    static constexpr std::string_view NUMBERS[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                   "\u00B9", "\u00B2", "\u00B3"};
    std::string stem(name.substr(0, name.find('.')));
    stem.erase(stem.find_last_not_of(' ') + 1);
    for (char& byte : stem)
        byte = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    std::string_view text = stem;
    for (std::string_view device : DEVICES) {
        if (text == device)
            return true;
    }
    if (!text.starts_with("COM") && !text.starts_with("LPT"))
        return false;
    for (std::string_view number : NUMBERS) {
        if (text.substr(3) == number)
            return true;
    }
    return false;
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

// How many components the Windows reading finds in the text: runs of bytes
// between separators of either kind, as storable_components keeps them.
std::size_t windows_levels(std::string_view text)
{
    std::size_t levels = 0;
    for (std::size_t index = 0; index < text.size(); ++index)
        levels += !is_windows_separator(text[index]) &&
                  (index + 1 == text.size() || is_windows_separator(text[index + 1]));
    return levels;
}

// The cleaned path and the folders asked for as the Windows host stores them
// below the output folder: a relative path of components that read back as
// stored (so none holds a ':' or a separator, and the path names no root,
// share or drive), with each folder one level below the one before it and
// all of them on the way to the file. Each folder is the path's text up to a
// separator (check_folders_asked), so its components are the path's first
// ones, and the text between it and the folder before holds one more.
void check_windows_reading(const char* cleaned, const std::vector<std::string_view>& folders)
{
    std::vector<std::string> path = storable_components(cleaned);
    for (const std::string& component : path)
        check_stored_component(component);

    bool names_a_folder = cleaned[0] != '\0' && is_windows_separator(cleaned[std::strlen(cleaned) - 1]);
    std::size_t levels = 0;
    std::size_t previous_end = 0;
    for (std::string_view folder : folders) {
        check(windows_levels(folder.substr(previous_end)) == 1);
        previous_end = folder.size();
        ++levels;
        check(levels < path.size() || (names_a_folder && levels == path.size()));
    }
}

// Folders kept from the first path leave out of the second's only folders
// that the first asked for.
void check_run_of_two(std::string first, std::string second)
{
    char* first_cleaned = clean_output_path(first.data());
    char* second_cleaned = clean_output_path(second.data());
    std::vector<std::string_view> first_folders = folders_to_make(first_cleaned);
    std::string made_folder(folder_of(first_cleaned));
    std::set<std::string_view> kept(first_folders.begin(), first_folders.end());
    std::set<std::string_view> afresh = kept;
    for (std::string_view folder : folders_to_make(second_cleaned, &made_folder))
        kept.insert(folder);
    for (std::string_view folder : folders_to_make(second_cleaned))
        afresh.insert(folder);
    check(kept == afresh);
}

// The working directory becomes <sandbox>/inside while the fuzzer runs;
// anything that appears in <sandbox> beside it escaped. The sandbox lies in
// the directory the fuzzer was started in and goes when the process ends.
struct Sandbox {
    fs::path started_in = fs::current_path();
    fs::path root;

    Sandbox()
    {
        std::random_device random;
        do
            root = started_in / ("output-path-" + std::to_string(random()));
        while (!fs::create_directory(root));
        fs::create_directory(root / "inside");
        fs::current_path(root / "inside");
    }
    ~Sandbox()
    {
        fs::current_path(started_in);
        fs::remove_all(root);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
};

// The components of the folders the cleaned path passes through, as the host
// stores them.
std::vector<std::string> stored_folder_components(std::string_view cleaned)
{
    std::string_view folder = folder_of(cleaned);
#ifdef _WIN32
    return storable_components(folder);
#else
    std::vector<std::string> components;
    for (const fs::path& component : fs::path(folder).lexically_normal())
        components.push_back(component.string());
    return components;
#endif
}

// Every folder made is one of the folders the cleaned path passes through,
// and nothing lands beside the working directory.
void check_folders_made(std::string text)
{
    static Sandbox sandbox;
    fs::path inside = sandbox.root / "inside";
    std::string cleaned = make_output_dirs(text.data());
    std::vector<std::string> passed = stored_folder_components(cleaned);
    for (auto it = fs::recursive_directory_iterator(inside); it != fs::recursive_directory_iterator(); ++it) {
        check(it->is_directory() && !it->is_symlink());
        auto passed_component = passed.begin();
        for (const fs::path& component : it->path().lexically_relative(inside)) {
            check(passed_component != passed.end() && *passed_component == utf8_text(component));
            ++passed_component;
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.root))
        check(entry.path().filename() == "inside");
    for (const fs::directory_entry& entry : fs::directory_iterator(inside))
        fs::remove_all(entry.path());
}

}  // namespace

// Called by libFuzzer alone, not when the seeds are replayed.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    every_input_on_disk = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, input.find('\0'));
    std::string text(input);
    char* cleaned = clean_output_path(text.data());
    check(cleaned >= text.data() && cleaned <= text.data() + text.size());
    check_cleaned(cleaned);
    check(host_path(cleaned).is_relative());
    std::vector<std::string_view> folders = folders_to_make(cleaned);
    check_folders_asked(cleaned, folders);
    check_windows_reading(cleaned, folders);

    if (std::size_t line_end = input.find('\n'); line_end != std::string::npos)
        check_run_of_two(std::string(input.substr(0, line_end)), std::string(input.substr(line_end + 1)));
    if (every_input_on_disk || std::hash<std::string_view>{}(input) % SAMPLED_ON_DISK == 0)
        check_folders_made(std::string(input));
    return 0;
}
