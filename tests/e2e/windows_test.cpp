// What only the Windows build must do, run against nimbex.exe.
#include <gtest/gtest.h>

#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"

namespace {

TEST(WindowsExecutable, ReadsItsCommandLineInFullUnicode)
{
    SteamFolder steam;
    std::filesystem::path folder = steam.scratch() / utf8_path("caf\u00E9 \u6E38\u620F\u00A0bin");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(nimbex_binary(), folder / "nimbex.exe");
    ProcessOptions options;
    options.program = folder / "nimbex.exe";
    options.environment = steam_environment(steam.root(), steam.scratch());
    ProcessResult result = run_nimbex_binary(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, result.out.find(" <appID*>")),
              "\nUsage: " + utf8_string(folder / "nimbex.exe"));
}

}  // namespace
