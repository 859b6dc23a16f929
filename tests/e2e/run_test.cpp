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
    EXPECT_EQ(result.out.rfind("\nUsage: ", 0), 0u);
}

}  // namespace
