// Drives the local client library the way the tool's run loop and export
// do, without the export's output, so that its own share of a run can be
// timed.
//   local_client_bench walk COUNT [FIRST]
//                                   connections for COUNT app IDs from FIRST
//                                   (1), each asking for the name, both
//                                   install folders and every cloud file's
//                                   name and size
//   local_client_bench list APPID   one line per cloud file of the app:
//                                   size and name
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.hpp"
#include "client/steam_client.hpp"

namespace {

void ignore_warning(int, const char*) {}

bool connect(AppId_t app_id)
{
    set_app_environment(app_id);
    if (!SteamAPI_Init())
        return false;
    SteamClient()->SetWarningMessageHook(ignore_warning);
    return true;
}

int walk(AppId_t count, AppId_t first)
{
    char buffer[1024];
    unsigned long long answers = 0;
    for (AppId_t app_id = first; app_id - first < count; ++app_id) {
        if (!connect(app_id))
            return 1;
        buffer[0] = '\0';
        if (SteamAppList()->GetAppName(app_id, buffer, sizeof buffer) < 0 &&
            SteamAppList()->GetAppInstallDir(app_id, buffer, sizeof buffer) < 0)
            SteamApps()->GetAppInstallDir(app_id, buffer, sizeof buffer);
        answers += std::strlen(buffer);
        int32 files = SteamRemoteStorage()->GetFileCount();
        for (int32 index = 0; index < files; ++index) {
            int32 size = 0;
            answers += SteamRemoteStorage()->GetFileNameAndSize(index, &size) != nullptr;
        }
        SteamAPI_Shutdown();
    }
    std::printf("%llu\n", answers);
    return 0;
}

int list(AppId_t app_id)
{
    if (!connect(app_id))
        return 1;
    int32 files = SteamRemoteStorage()->GetFileCount();
    for (int32 index = 0; index < files; ++index) {
        int32 size = 0;
        const char* name = SteamRemoteStorage()->GetFileNameAndSize(index, &size);
        std::printf("%d %s\n", size, name);
    }
    SteamAPI_Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool walking = argc >= 3 && std::strcmp(argv[1], "walk") == 0 && argc <= 4;
    if (!walking && (argc != 3 || std::strcmp(argv[1], "list") != 0)) {
        std::fprintf(stderr, "usage: %s walk COUNT [FIRST] | list APPID\n", argv[0]);
        return 2;
    }
    auto number = static_cast<AppId_t>(std::strtoul(argv[2], nullptr, 10));
    if (!walking)
        return list(number);
    return walk(number, argc == 4 ? static_cast<AppId_t>(std::strtoul(argv[3], nullptr, 10)) : 1);
}
