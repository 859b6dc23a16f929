// What the local client library shows at the level of the process: the
// account it chose, why a connection could not open, and its warnings.
#include <gtest/gtest.h>


#include "tests/support/expected_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/steam_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Its low 32 bits are 6, the number its report prints after the full ID; the default account's are
// 5.
constexpr std::uint64_t SECOND_ACCOUNT = 76561197960265734ULL;

// Runs nimbex on the test's Steam folder and applies the changes last, so they override what
// steam_environment sets. An empty value removes the variable, so no test can pass an empty one
// through here.
ProcessResult run(const SteamFolder& steam, std::vector<std::string> arguments,
                  std::map<std::string, std::string> changes = {})
{
    ProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = steam_environment(steam.root(), steam.scratch());
    for (const auto& [name, value] : changes) {
        if (value.empty())
            options.environment.erase(name);
        else
            options.environment[name] = value;
    }
    return run_nimbex_binary(options);
}

// What nimbex writes to standard error before anything else.
std::string banner(const SteamFolder& steam)
{
    // Taken from a run without arguments, so the expectations need no copy of the text. This holds
    // only while such a run writes nothing else to standard error.
    return run(steam, {}).err;
}

TEST(SteamFolder, TheAccountReportComesFromLoginUsers)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    ProcessResult result = run(steam, {"ALL"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ACCOUNT_LINES);
    EXPECT_EQ(result.err, banner(steam));
}

TEST(SteamFolder, NimbexSteamUserChoosesTheAccount)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester")
        .add_account(SECOND_ACCOUNT, "Second", "Second \"Persona\"", false);
    const std::string second =
        "Steam user is not logged in\nYour ID 76561197960265734 - 6 1 1 1\n"
        "GetPersonaName Second \"Persona\"\n";
    // An account can be chosen by its account name, whatever the case (second finds Second, TESTER
    // finds tester), or by its full ID.
    for (const auto& [user, lines] : std::vector<std::pair<std::string, std::string>>{
             {"second", second}, {"76561197960265734", second}, {"TESTER", ACCOUNT_LINES}}) {
        ProcessResult result = run(steam, {"ALL"}, {{"NIMBEX_STEAM_USER", user}});
        EXPECT_EQ(result.status, 0) << user;
        EXPECT_EQ(result.out, lines) << user;
    }

    // A name without a match fails instead of falling back on one of the two accounts present.
    // Standard output gets just the general error; the reason goes to standard error.
    ProcessResult unknown = run(steam, {"ALL"}, {{"NIMBEX_STEAM_USER", "nobody"}});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "\nError: Steam is not running\n");
    EXPECT_EQ(unknown.err, banner(steam) + "SteamAPI_Init: no account in " +
                               (steam.root() / "config/loginusers.vdf").make_preferred().string() +
                               " matches NIMBEX_STEAM_USER \"nobody\" (Steam folders tried: " +
                               steam.root().string() + ")\n");
}

#ifndef _WIN32
// On Windows the places tried come from the registry (registry_test.cpp).
TEST(SteamFolder, WithoutOneSteamIsNotRunningAndTheFoldersTriedAreNamed)
{
    SteamFolder steam;  // a home folder without any Steam folder in it
    // The empty value makes run drop NIMBEX_STEAM_DIR, so the search goes through the default
    // places below the home folder. The expected text fixes their order too.
    ProcessResult result = run(steam, {"1-3"}, {{"NIMBEX_STEAM_DIR", ""}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError: Steam is not running\n");
    std::string home = steam.scratch().string();
    EXPECT_EQ(result.err,
              banner(steam) + "SteamAPI_Init: no readable config/loginusers.vdf (Steam folders tried: " +
                  home + "/.local/share/Steam, " + home + "/.steam/steam, " + home + "/.steam/root, " +
                  home + "/.steam/debian-installation, " + home +
                  "/.var/app/com.valvesoftware.Steam/data/Steam, " + home +
                  "/.var/app/com.valvesoftware.Steam/.local/share/Steam, " + home +
                  "/snap/steam/common/.local/share/Steam)\n");
}
#endif

TEST(SteamFolder, ProblemsReachStandardErrorThroughTheHook)
{
    SteamFolder steam;
    steam.write("config/loginusers.vdf",
                "\"users\"\n{\n\t\"tester\" { \"MostRecent\" \"1\" }\n\t\"76561197960265733\"\n\t{\n"
                "\t\t\"PersonaName\" \"Tester\"\n\t\t\"MostRecent\" \"1\"\n\t}\n}\n");
    ProcessResult result = run(steam, {"ALL"});
    EXPECT_EQ(result.status, 1);  // the account passed over may have been the one meant
    // The valid account still serves, so the report is complete although the status is 1.
    EXPECT_EQ(result.out, ACCOUNT_LINES);
    EXPECT_EQ(result.err, banner(steam) + (steam.root() / "config/loginusers.vdf").make_preferred().string() +
                              ":3: warning: account \"tester\" passed over: not an account ID\n");
}

TEST(SteamFolder, ARelativeSteamFolderIsFoundFromWhereNimbexStarted)
{
    SteamFolder steam;
    steam.add_account(SteamFolder::DEFAULT_ACCOUNT, "tester", "Tester");
    fs::create_directories(steam.scratch() / "out");
    ProcessOptions options;
    // Both folders are relative to the working directory set below. A lookup made from inside out
    // would search out/steam and find nothing.
    options.arguments = {"ALL", "out"};
    options.environment = steam_environment("steam", steam.scratch());
    options.working_directory = steam.scratch();
    ProcessResult result = run_nimbex_binary(options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, ACCOUNT_LINES);
}

// But for the note on the game it has the saves of and no longer installed.
TEST(SteamFolder, TheSampleFolderServesWithoutAProblem)
{
    // Lends only its scratch folder and the banner; the Steam folder read is the sample.
    SteamFolder home;
    fs::path sample = examples_folder() / "steam";
    ProcessOptions options;
    options.arguments = {"ALL"};
    options.environment = steam_environment(sample, home.scratch());
    ProcessResult result = run_nimbex_binary(options);
    // A note leaves the status at 0, where the warning about an account passed over gives 1.
    EXPECT_EQ(result.status, 0);
    // Finding the lines at position 0 means the output starts with them; what follows is not
    // compared here.
    EXPECT_EQ(result.out.rfind(ACCOUNT_LINES, 0), 0u);
    EXPECT_EQ(result.err, banner(home) + utf8_string((sample / "userdata" / "5").lexically_normal()) +
                              ": note: not installed, with cloud files: 3001 Forgotten Realm; name them to "
                              "copy them\n");
}

}  // namespace
