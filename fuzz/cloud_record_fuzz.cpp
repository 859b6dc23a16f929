// Any bytes as an app's cloud record: every file it yields names a path that
// stays below remote/, and each is found again under its own name.
#include <cstdint>
#include <string_view>

#include "local_client/cloud_record.hpp"
#include "local_client/problems.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

bool stays_below(std::string_view name)
{
    if (name.empty() || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return false;
    std::string_view rest = name;
    while (true) {
        std::string_view part = rest.substr(0, rest.find('/'));
        if (part.empty() || part == "." || part == "..")
            return false;
        if (part.size() == rest.size())
            return true;
        rest.remove_prefix(part.size() + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Warnings are delivered and dropped rather than held for a hook.
    static const bool quiet = [] {
        // Warnings, and notes of entries left out for another of the same
        // name but for letter case.
        set_problem_hook([](int severity, const char* text) { check((severity == 0 || severity == 1) && *text); });
        return true;
    }();
    (void)quiet;
    std::vector<RecordedFile> record =
        parse_cloud_record({reinterpret_cast<const char*>(data), size}, "remotecache.vdf", 730);
    for (const RecordedFile& file : record) {
        check(stays_below(file.name));
        check(recorded_file(record, file.root, file.name) == &file);
    }
    return 0;
}
