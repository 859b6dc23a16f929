#pragma once

// A client library whose answers a test sets, linked in place of the local
// one so that what no Steam folder can provoke is tested too.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/steam_client.hpp"

struct FakeCloudFile {
    std::optional<std::string> name;  // none: the client gives no name for the index
    int32 size = 0;                   // the size listed
    std::string bytes;                // what FileRead places, at most the size asked for
    std::optional<int32> read_result;  // what FileRead returns instead of the count placed
    std::function<void()> during_read;  // runs inside FileRead, as if something else acted then
    int64 timestamp = 0;                // what GetFileTimestamp gives
    std::function<void()> when_listed = nullptr;  // runs inside GetFileNameAndSize
    // Asked at each FileReadRange with its offset: true makes that range
    // give 0, as a save that shows there makes it.
    std::function<bool(uint32 offset)> range_cut = nullptr;
    bool gone = false;  // FileExists denies it, as of a file removed since the listing
};

// A file whose listed size is its length.
FakeCloudFile fake_file(const std::string& name, const std::string& bytes);

struct FakeApp {
    std::optional<std::string> app_list_name;         // ISteamAppList::GetAppName
    std::optional<std::string> app_list_install_dir;  // ISteamAppList::GetAppInstallDir
    std::optional<std::string> apps_install_dir;      // ISteamApps::GetAppInstallDir
    std::string failed_query_writes;  // what a query that finds nothing leaves in the buffer
    std::vector<FakeCloudFile> files;
};

struct FakeSteam {
    bool logged_on = true;
    uint64 steam_id = 76561197960265733ULL;
    const char* persona_name = "Tester";
    std::vector<AppId_t> installed_apps;  // in the order GetInstalledApps writes them
    std::optional<uint32> installed_count;  // overrides the count GetInstalledApps returns
    bool installed_apps_out_of_memory = false;  // GetInstalledApps throws std::bad_alloc
    std::vector<AppId_t> apps_with_cloud_files;  // as GetAppsWithCloudFiles writes them
    std::map<AppId_t, FakeApp> apps;
    int failing_connection = 0;  // the SteamAPI_Init that fails, counting from 1; 0: none

    // What the tool did, in order: "init SteamAppId/SteamGameId", "hook",
    // "shutdown", "read <name> <size>".
    std::vector<std::string> events;
    // Interface calls made while no connection was open.
    int calls_outside_connection = 0;
    int connections = 0;
    bool open = false;
    SteamAPIWarningMessageHook_t hook = nullptr;
};

// The one fake client; a test starts from a fresh one with reset_fake_steam().
FakeSteam& fake_steam();
void reset_fake_steam();
