/*
 * Runs the program without arguments and checks what reaches standard output and the exit status,
 * first with output that works, then with output that refuses every write.
 */
#include <gtest/gtest.h>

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
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(result.out.rfind("\nUsage: ", 0), 0u);
}

TEST(Executable, StandardOutputThatCannotBeWrittenIsAFailure)
{
    SteamFolder steam;
    // Writing to /dev/full fails with "No space left on device"; the closed pipe gives "Broken
    // pipe".
    for (bool closed_pipe : {false, true}) {
        ProcessOptions options;
        options.environment = steam_environment(steam.root(), steam.scratch());
        if (closed_pipe)
            options.standard_output_closed = true;
        else
            options.standard_output_path = "/dev/full";
        ProcessResult result = run_nimbex_binary(options);
        EXPECT_EQ(result.status, 1) << "closed pipe: " << closed_pipe;
        std::string expected = closed_pipe ? "\nError: Broken pipe\n" : "\nError: No space left on device\n";
        EXPECT_TRUE(result.err.ends_with(expected)) << result.err;
    }
}

}  // namespace
