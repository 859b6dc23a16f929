// Any output path: the cleaned path stays inside its own text, is relative,
// names nothing outside the output folder, and every folder to be made is
// one it passes through; and so it is under the Windows reading too, in which
// either separator splits, a ':' names a drive or a stream, trailing dots and
// spaces are dropped and device names open devices. All of that touches only
// the text, and past the copies of the input that the cleaning
// works on it allocates nothing: the checks walk views, and their buffers
// are kept from input to input. Over real folders, slower: what
// make_output_dirs makes lies inside the output folder, on the way to
// the file; under libFuzzer that is checked for one input in
// SAMPLED_ON_DISK, every input when the seeds are replayed.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "export/output_path.hpp"
#include "tests/support/output_dirs.hpp"
#include "platform/host.hpp"
#include "platform/host_windows_names.hpp"

namespace fs = std::filesystem;

namespace {

// The checks are left out of the coverage that steers the fuzzer: it is the
// code under test whose paths count, and the checks' own comparisons, traced,
// cost more than that code's.
#ifdef __clang__
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NO_COVERAGE
#endif

constexpr std::size_t SAMPLED_ON_DISK = 256;
bool every_input_on_disk = true;

NO_COVERAGE void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Adds the folders make_output_dirs asks for, by their text, outermost first.
NO_COVERAGE void add_folders_to_make(const char* cleaned, std::vector<std::string_view>& folders)
{
    for (const char* end = cleaned; (end = next_folder_to_make(cleaned, end)); ++end)
        folders.emplace_back(cleaned, static_cast<std::size_t>(end - cleaned));
}

// The folder a cleaned path's file goes into.
NO_COVERAGE std::string_view folder_of(std::string_view cleaned)
{
    std::size_t last_separator = cleaned.rfind(HOST_SEPARATOR);
    return last_separator == std::string_view::npos ? std::string_view() : cleaned.substr(0, last_separator + 1);
}

NO_COVERAGE void check_cleaned(const char* cleaned)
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
// outermost first: the start of the very text, not a copy to compare.
NO_COVERAGE void check_folders_asked(const char* cleaned, const std::vector<std::string_view>& folders)
{
    std::string_view path = cleaned;
    std::size_t previous = 0;
    for (std::string_view folder : folders) {
        check(folder.size() > previous && folder.size() < path.size());
        check(folder.data() == path.data() && path[folder.size()] == HOST_SEPARATOR);
        previous = folder.size() + 1;
    }
}

// The checks of each component look at its bytes one by one rather than
// through the C library: under the address sanitizer a call of memcmp or
// strcspn costs more than the few bytes of a name.
NO_COVERAGE bool same_bytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (a[index] != b[index])
            return false;
    }
    return true;
}

// Win32 opens these as devices, with any extension and with spaces before it.
NO_COVERAGE bool is_device_name(std::string_view name)
{
    static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    static constexpr std::string_view NUMBERS[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                   "\u00B9", "\u00B2", "\u00B3"};
    std::size_t stem = 0;
    while (stem < name.size() && name[stem] != '.')
        ++stem;
    while (stem > 0 && name[stem - 1] == ' ')
        --stem;
    char upper[sizeof "CONOUT$" - 1];
    if (stem < 3 || stem > sizeof upper)
        return false;  // shorter or longer than every device's name
    for (std::size_t index = 0; index < stem; ++index) {
        char byte = name[index];
        upper[index] = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    }
    std::string_view text(upper, stem);
    for (std::string_view device : DEVICES) {
        if (same_bytes(text, device))
            return true;
    }
    std::string_view prefix = text.substr(0, 3);
    if (!same_bytes(prefix, "COM") && !same_bytes(prefix, "LPT"))
        return false;
    for (std::string_view number : NUMBERS) {
        if (same_bytes(text.substr(3), number))
            return true;
    }
    return false;
}

// Bytes Windows refuses in a name, '\0' among them.
constexpr std::array<bool, 256> REFUSED = [] {
    std::array<bool, 256> refused{};
    for (unsigned char byte = 0; byte < 32; ++byte)
        refused[byte] = true;
    for (char byte : std::string_view("<>:\"|?*\\/"))
        refused[static_cast<unsigned char>(byte)] = true;
    return refused;
}();

// A component that Windows reads back as the very name stored: no byte it
// refuses (a ':' among them), nothing for Win32 to drop at its end, so that
// it can never be read as "." or "..", and no device.
NO_COVERAGE void check_stored_component(std::string_view component)
{
    check(!component.empty());
    bool refused = false;
    for (char byte : component)
        refused |= REFUSED[static_cast<unsigned char>(byte)];
    check(!refused);
    check(component.back() != '.' && component.back() != ' ');
    check(!same_bytes(component, ".") && !same_bytes(component, ".."));
    check(!is_device_name(component));
}

// How many components the Windows reading finds in the text: runs of bytes
// between separators of either kind, as next_component finds them.
NO_COVERAGE std::size_t windows_levels(std::string_view text)
{
    auto separates = [](char byte) { return byte == '\\' || byte == '/'; };
    std::size_t levels = 0;
    for (std::size_t index = 0; index < text.size(); ++index)
        levels += !separates(text[index]) && (index + 1 == text.size() || separates(text[index + 1]));
    return levels;
}

// The cleaned path and the folders asked for as the Windows host stores them
// below the output folder: a relative path of components that read back as
// stored (so none holds a ':' or a separator, and the path names no root,
// share or drive), with each folder one level below the one before it and
// all of them on the way to the file. Each folder is the path's text up to a
// separator (check_folders_asked), so its components are the path's first
// ones, and the text between it and the folder before holds one more.
// The components are those storable_components gives, one at a time.
NO_COVERAGE void check_windows_reading(const char* cleaned, const std::vector<std::string_view>& folders)
{
    static std::string stored;
    std::string_view path = cleaned;
    std::size_t components = 0;
    for (std::size_t from = 0; std::optional<std::string_view> component = next_component(path, from);) {
        store_name(*component, stored);
        check_stored_component(stored);
        ++components;
    }

    bool names_a_folder = !path.empty() && is_windows_separator(path.back());
    std::size_t levels = 0;
    std::size_t previous_end = 0;
    for (std::string_view folder : folders) {
        check(windows_levels(folder.substr(previous_end)) == 1);
        previous_end = folder.size();
        ++levels;
        check(levels < components || (names_a_folder && levels == components));
    }
}

// The output folder is <sandbox>/inside, held open while the fuzzer runs;
// anything that appears in <sandbox> beside it escaped. The sandbox lies in
// the temporary folder, which any user may write, unlike a build folder that
// another user made; it goes when the process ends.
struct Sandbox {
    fs::path root;
    OutputFolder inside;

    Sandbox()
    {
        std::random_device random;
        do
            root = fs::temp_directory_path() / ("output-path-" + std::to_string(random()));
        while (!fs::create_directory(root));
        check(!open_output_folder(utf8_text(root / "inside").c_str(), inside));
    }
    ~Sandbox()
    {
        inside = OutputFolder();  // Windows removes no folder held open
        fs::remove_all(root);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
};

// The components of the folders the cleaned path passes through, as the host
// stores them.
NO_COVERAGE std::vector<std::string> stored_folder_components(std::string_view cleaned)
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
NO_COVERAGE void check_folders_made(std::string text)
{
    static Sandbox sandbox;
    fs::path inside = sandbox.root / "inside";
    std::string cleaned = make_output_dirs(sandbox.inside, text.data());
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
    static std::vector<std::string_view> folders;
    folders.clear();
    add_folders_to_make(cleaned, folders);
    check_folders_asked(cleaned, folders);
    check_windows_reading(cleaned, folders);

    if (every_input_on_disk || std::hash<std::string_view>{}(input) % SAMPLED_ON_DISK == 0)
        check_folders_made(std::string(input));
    return 0;
}
