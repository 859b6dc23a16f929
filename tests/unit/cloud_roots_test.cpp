// Where each root of the client's record is on each kind of host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_client/cloud_roots.hpp"

namespace fs = std::filesystem;

namespace {

// The plain folders, one prefix and the known folders are all filled in, so an empty list in
// ROOT_CASES comes from the pairing of root and host, not from a folder that is lacking. The XDG
// fields are not set here, which is why roots 15 and 16 are expected below the home folder.
HostFolders sample_folders()
{
    HostFolders folders;
    folders.install_folder = "/lib/steamapps/common/Game";
    folders.home = "/home/u";
    folders.compat_prefixes = {"/lib/steamapps/compatdata/7/pfx"};
    // Each known folder gets its own index as its path, K0, K1 and so on, so a wrong index shows
    // up as a wrong name. Root 9 on Windows, for example, must read entry 3 and give "K3".
    for (std::size_t known = 0; known < KNOWN_FOLDER_COUNT; ++known)
        folders.known[known] = 'K' + std::to_string(known);
    return folders;
}

// An empty list stands for no place on that host. Several strings are the candidates of a single
// place, compared in their order.
struct RootCase {
    uint64 root;
    const char* name;
    std::vector<std::string> windows, linux, macos;
};

// This has to stay above ROOT_CASES, whose initialisers read it: within one file such objects are
// built in the order they are defined. It must also match the prefix in sample_folders.
const std::string USER = "/lib/steamapps/compatdata/7/pfx/drive_c/users/steamuser/";

const RootCase ROOT_CASES[] = {
    {1, "GameInstall", {"/lib/steamapps/common/Game"}, {"/lib/steamapps/common/Game"}, {"/lib/steamapps/common/Game"}},
    {2, "WinMyDocuments", {"K0"}, {USER + "Documents", USER + "My Documents"}, {}},
    {3, "WinAppDataLocal", {"K1"}, {USER + "AppData/Local", USER + "Local Settings/Application Data"}, {}},
    {4, "WinAppDataRoaming", {"K2"}, {USER + "AppData/Roaming", USER + "Application Data"}, {}},
    {5, "SteamUserBaseStorage", {}, {}, {}},
    {6, "MacHome", {}, {}, {"/home/u"}},
    {7, "MacAppSupport", {}, {}, {"/home/u/Library/Application Support"}},
    {8, "MacDocuments", {}, {}, {"/home/u/Documents"}},
    {9, "WinSavedGames", {"K3"}, {USER + "Saved Games"}, {}},
    {10, "WinProgramData", {"K4"}, {"/lib/steamapps/compatdata/7/pfx/drive_c/ProgramData"}, {}},
    {11, "SteamCloudDocuments", {}, {}, {}},
    {12, "WinAppDataLocalLow", {"K5"}, {USER + "AppData/LocalLow"}, {}},
    {13, "MacCaches", {}, {}, {"/home/u/Library/Caches"}},
    {14, "LinuxHome", {}, {"/home/u"}, {}},
    {15, "LinuxXdgDataHome", {}, {"/home/u/.local/share"}, {}},
    {16, "LinuxXdgConfigHome", {}, {"/home/u/.config"}, {}},
    {17, "AndroidSteamPackageRoot", {}, {}, {}},
    {18, "root 18", {}, {}, {}},
    {UINT64_MAX, "root 18446744073709551615", {}, {}, {}},
};

// The candidates of one place, or no place for none.
std::vector<std::vector<fs::path>> paths(const std::vector<std::string>& texts)
{
    // Without this check no texts would give one place without candidates, which is not equal to
    // the empty result expected for no place.
    if (texts.empty())
        return {};
    // The inner braces make one vector with a path per text, the outer ones make it the only
    // place.
    return {{texts.begin(), texts.end()}};
}

TEST(CloudRoots, EachRootHasItsNameAndItsFoldersOnEachHost)
{
    HostFolders folders = sample_folders();
    for (const RootCase& expected : ROOT_CASES) {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(cloud_root_name(expected.root), expected.name);
        EXPECT_EQ(cloud_root_number(expected.name), expected.root);
        EXPECT_EQ(root_folder_candidates(expected.root, HostKind::windows, folders), paths(expected.windows));
        EXPECT_EQ(root_folder_candidates(expected.root, HostKind::linux, folders), paths(expected.linux));
        EXPECT_EQ(root_folder_candidates(expected.root, HostKind::macos, folders), paths(expected.macos));
        // Root 1 is left out because it has a Windows folder and yet is the same install folder on
        // each host. Root 9 has "K3" and must give true, root 6 has nothing and must give false.
        EXPECT_EQ(is_windows_root(expected.root), !expected.windows.empty() && expected.root != 1);
    }
}

TEST(CloudRoots, AMissingFolderOfTheHostGivesNoCandidateAndTheXdgVariablesWin)
{
    HostFolders none;
    for (const RootCase& root : ROOT_CASES)
        for (HostKind host : {HostKind::windows, HostKind::linux, HostKind::macos})
            EXPECT_TRUE(root_folder_candidates(root.root, host, none).empty()) << root.name;

    // The home folder is set as well, so the result shows which one wins. The variable's value is
    // the whole path: "/data", without ".local/share" after it.
    HostFolders folders = sample_folders();
    folders.xdg_data_home = "/data";
    folders.xdg_config_home = "/config";
    EXPECT_EQ(root_folder_candidates(15, HostKind::linux, folders), paths({"/data"}));
    EXPECT_EQ(root_folder_candidates(16, HostKind::linux, folders), paths({"/config"}));
}

// Each compatibility prefix is a place of its own, in the order given.
TEST(CloudRoots, TheWindowsRootsOnLinuxHaveAPlaceInEachPrefix)
{
    HostFolders folders = sample_folders();
    folders.compat_prefixes = {"/a/pfx", "/b/pfx"};
    EXPECT_EQ(root_folder_candidates(9, HostKind::linux, folders),
              (std::vector<std::vector<fs::path>>{{"/a/pfx/drive_c/users/steamuser/Saved Games"},
                                                  {"/b/pfx/drive_c/users/steamuser/Saved Games"}}));
    // The install folder lies outside the prefixes, so two of them still give it one place.
    EXPECT_EQ(root_folder_candidates(1, HostKind::linux, folders), paths({"/lib/steamapps/common/Game"}));
}

TEST(CloudRoots, FilesOfOtherRootsAreListedUnderTheirRootsName)
{
    EXPECT_EQ(listed_name(0, "a/b.sav"), "a/b.sav");
    EXPECT_EQ(listed_name(2, "My Games/x.sav"), "%WinMyDocuments%/My Games/x.sav");
    EXPECT_EQ(listed_name(99, "x"), "%root 99%/x");
}

// A restore reads a root back from its name; only names that
// cloud_root_name gives name one, remote/'s never.
TEST(CloudRoots, NoOtherNameNamesARoot)
{
    // "root 1" is refused because that root is called GameInstall, and "root 01" because 1 is
    // never written so. The last number is one more than a uint64 holds.
    for (const char* name : {"root 0", "root 1", "root 01", "root +5", "root -1", "root ", "root 18446744073709551616",
                             "winmydocuments", "WinMyDocuments ", "", "0", "Elsewhere"})
        EXPECT_EQ(cloud_root_number(name), std::nullopt) << name;
}

}  // namespace
