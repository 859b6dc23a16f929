// Any output path: the cleaned path stays inside its own text, names nothing
// outside the working directory, and every folder made lies below it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& root = sandbox();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    char* cleaned = make_output_dirs(text.data());
    check(cleaned >= text.data() && cleaned <= text.data() + text.size());
    check_cleaned(cleaned);

    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        check(entry.path().filename() == "inside");
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "inside"))
        fs::remove_all(entry.path());
    return 0;
}
