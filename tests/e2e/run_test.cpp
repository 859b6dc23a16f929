#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"

namespace {

TEST(Executable, WithoutArgumentsPrintsTheUsage)
{
    SteamFolder steam;
    ProcessOptions options;
    options.environment = steam_environment(steam.root(), steam.scratch());
    ProcessResult result = run_nimbex_binary(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("\nUsage: ", 0), 0u);
}

// The first thing a new user types, on a machine without Steam.
TEST(Executable, AnswersHelpAndVersionWithoutASteamFolder)
{
    SteamFolder steam;
    ProcessOptions options;
    options.environment = steam_environment(steam.root() / "nowhere", steam.scratch());
    std::string usage = run_nimbex_binary(options).out;
    for (const char* argument : {"--help", "--version"}) {
        options.arguments = {argument};
        ProcessResult result = run_nimbex_binary(options);
        EXPECT_EQ(result.status, 0) << argument;
        EXPECT_EQ(result.err, BANNER) << argument;
        if (argument == std::string("--help"))
            EXPECT_TRUE(result.out.starts_with(usage) && result.out.size() > usage.size()) << result.out;
        else
            EXPECT_EQ(result.out, VERSION_LINE);
    }
}

TEST(Executable, StandardOutputThatCannotBeWrittenIsAFailure)
{
    SteamFolder steam;
#ifdef _WIN32
    // Windows has no device that is always full.
    for (bool closed_pipe : {true}) {
#else
    for (bool closed_pipe : {false, true}) {
#endif
        ProcessOptions options;
        options.environment = steam_environment(steam.root(), steam.scratch());
        if (closed_pipe)
            options.standard_output_closed = true;
        else
            options.standard_output_path = "/dev/full";
        ProcessResult result = run_nimbex_binary(options);
        EXPECT_EQ(result.status, 1) << "closed pipe: " << closed_pipe;
        std::string expected = "\nError: " + std::string(std::strerror(closed_pipe ? EPIPE : ENOSPC)) + "\n";
        EXPECT_TRUE(result.err.ends_with(expected)) << testing::PrintToString(result.err);
    }
}

}  // namespace
