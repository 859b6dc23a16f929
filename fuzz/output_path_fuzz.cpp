// Any output path: the cleaned path stays inside its own text, is relative,
// names nothing outside the working directory, and every folder made is one
// it passes through. Split at its first line end, the input is also a run of
// two paths, the second given the folder the first went into: they come out
// as they do from a call each.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "export/output_path.hpp"
#include "platform/host.hpp"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& root = sandbox();
    std::string input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, input.find('\0'));
    std::string text = input;
    char* cleaned = make_output_dirs(text.data());
    check(cleaned >= text.data() && cleaned <= text.data() + text.size());
    check_cleaned(cleaned);
    check(fs::path(cleaned).is_relative());
    check_folders_made(root / "inside", cleaned);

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
