/*
 * Implements the Steam API's entry points and interfaces over one in-memory FakeSteam, which tests
 * fill and inspect through fake_steam(). SteamAPI_Init and SteamAPI_Shutdown flip state.open, and
 * that flag decides whether the accessors hand out the one shared interface object or null.
 * Queries answer from the state; those on cloud files use the app that SteamAppId names at the
 * moment of the call. Connections, hook setting and reads also go into state.events in call order,
 * so a test can check the sequence afterwards.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/host_reads.hpp"
#include "tests/support/fake_steam_client.hpp"

namespace {

FakeSteam state;

// The app's identity is read as a client library reads it: from the
// process's environment, through the host layer.
FakeApp& current_app()
{
    const char* app_id = environment_text("SteamAppId");
    // An unset variable, or text that is not a number, selects app 0. Indexing adds an empty app
    // for an ID that no test has set up, so the lookup cannot fail.
    return state.apps[static_cast<AppId_t>(std::strtoul(app_id ? app_id : "0", nullptr, 10))];
}

// The interface object outlives the connection, so a pointer kept past SteamAPI_Shutdown still
// works; this count is how such a late call shows up.
void note_call()
{
    if (!state.open)
        ++state.calls_outside_connection;
}

// Needs size to be at least 1, which copy_text checks first: with 0, size - 1 would turn into a
// huge length.
void copy_bytes(const std::string& text, char* buffer, int size)
{
    std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Returns the length written without the terminator, or -1 for no text. "Portal" into a buffer of
// 4 leaves "Por" and returns 3.
int copy_text(const std::optional<std::string>& text, const FakeApp& app, char* buffer, int size)
{
    if (size <= 0)
        return text ? 0 : -1;
    if (!text) {
        // A failed query can still leave text in the buffer, so that a caller who ignores the -1
        // reads something recognisable.
        if (!app.failed_query_writes.empty())
            copy_bytes(app.failed_query_writes, buffer, size);
        return -1;
    }
    copy_bytes(*text, buffer, size);
    return static_cast<int>(std::min(text->size(), static_cast<std::size_t>(size - 1)));
}

class FakeInterfaces final : public ISteamClient,
                             public ISteamUser,
                             public ISteamFriends,
                             public ISteamAppList,
                             public ISteamApps,
                             public ISteamRemoteStorage {
public:
    void SetWarningMessageHook(SteamAPIWarningMessageHook_t hook) override
    {
        note_call();
        state.hook = hook;
        state.events.push_back("hook");
    }
    bool BLoggedOn() override
    {
        note_call();
        return state.logged_on;
    }
    CSteamID GetSteamID() override
    {
        note_call();
        return CSteamID(state.steam_id);
    }
    const char* GetPersonaName() override
    {
        note_call();
        return state.persona_name;
    }
    uint32 GetInstalledApps(AppId_t* app_ids, uint32 max_app_ids) override
    {
        note_call();
        if (state.installed_apps_out_of_memory)
            throw std::bad_alloc();
        uint32 count = std::min<uint32>(static_cast<uint32>(state.installed_apps.size()), max_app_ids);
        std::copy_n(state.installed_apps.begin(), count, app_ids);
        // installed_count replaces only the returned number, so the count reported can differ from
        // the IDs actually written.
        return state.installed_count.value_or(count);
    }
    uint32 GetAppsWithCloudFiles(AppId_t* app_ids, uint32 max_app_ids) override
    {
        note_call();
        uint32 count = std::min<uint32>(static_cast<uint32>(state.apps_with_cloud_files.size()), max_app_ids);
        std::copy_n(state.apps_with_cloud_files.begin(), count, app_ids);
        return count;
    }
    int GetAppName(AppId_t app_id, char* name, int name_max) override
    {
        note_call();
        FakeApp& app = state.apps[app_id];
        return copy_text(app.app_list_name, app, name, name_max);
    }
    int GetAppInstallDir(AppId_t app_id, char* directory, int directory_max) override
    {
        note_call();
        FakeApp& app = state.apps[app_id];
        return copy_text(app.app_list_install_dir, app, directory, directory_max);
    }
    uint32 GetAppInstallDir(AppId_t app_id, char* folder, uint32 folder_max) override
    {
        note_call();
        FakeApp& app = state.apps[app_id];
        int length = copy_text(app.apps_install_dir, app, folder, static_cast<int>(folder_max));
        // Unlike the app list's call, this one counts the terminator and reports failure as 0: a
        // folder of 5 characters that fits returns 6.
        return length < 0 ? 0 : static_cast<uint32>(length) + 1;
    }
    int32 GetFileCount() override
    {
        note_call();
        return static_cast<int32>(current_app().files.size());
    }
    const char* GetFileNameAndSize(int file_index, int32* file_size) override
    {
        note_call();
        auto& files = current_app().files;
        if (file_index < 0 || static_cast<std::size_t>(file_index) >= files.size()) {
            *file_size = 0;
            return nullptr;
        }
        const FakeCloudFile& file = files[static_cast<std::size_t>(file_index)];
        // Runs before size and name are read, so a change the callback makes to this file shows in
        // the same answer. It must not add or remove files of this app, as the reference has to
        // stay valid.
        if (file.when_listed)
            file.when_listed();
        *file_size = file.size;
        // The pointer leads into the state itself and holds only until the name changes or the
        // state is reset.
        return file.name ? file.name->c_str() : nullptr;
    }
    int32 FileRead(const char* file_name, void* data, int32 data_size) override
    {
        note_call();
        // Logged before the lookup, so a read of an unknown name leaves an event too.
        state.events.push_back(std::string("read ") + file_name + " " + std::to_string(data_size));
        for (const FakeCloudFile& file : current_app().files) {
            if (file.name && *file.name == file_name) {
                if (file.during_read)
                    file.during_read();
                int32 count = std::min<int32>(static_cast<int32>(file.bytes.size()), data_size);
                std::memcpy(data, file.bytes.data(), static_cast<std::size_t>(std::max(count, 0)));
                // The bytes are copied even when read_result overrides the return value, so a test
                // can report a failed or short read over a filled buffer.
                return file.read_result.value_or(count);
            }
        }
        return 0;
    }
    int32 FileReadRange(const char* file_name, uint32 offset, void* data, uint32 data_size) override
    {
        note_call();
        state.events.push_back(std::string("read range ") + file_name + " " + std::to_string(offset) + " " +
                               std::to_string(data_size));
        for (const FakeCloudFile& file : current_app().files) {
            if (file.name && *file.name == file_name) {
                if (file.during_read)
                    file.during_read();
                // Decided per offset, so a file can fail partway: earlier ranges succeed and a cut
                // one returns 0 with the buffer untouched.
                if (file.range_cut && file.range_cut(offset))
                    return 0;
                // Clamping the start first keeps the subtraction below from wrapping. For a file
                // of 10 bytes, offset 8 with room for 4 gives 2 bytes, and offset 12 gives 0.
                std::size_t start = std::min<std::size_t>(offset, file.bytes.size());
                std::size_t count = std::min<std::size_t>(file.bytes.size() - start, data_size);
                std::memcpy(data, file.bytes.data() + start, count);
                return file.read_result.value_or(static_cast<int32>(count));
            }
        }
        return 0;
    }
    bool FileExists(const char* file_name) override
    {
        note_call();
        for (const FakeCloudFile& file : current_app().files) {
            // A file marked gone is still listed and readable here; only this answer changes.
            if (file_name && file.name && *file.name == file_name)
                return !file.gone;
        }
        return false;
    }
    int64 GetFileTimestamp(const char* file_name) override
    {
        note_call();
        for (const FakeCloudFile& file : current_app().files) {
            if (file_name && file.name && *file.name == file_name)
                return file.timestamp;
        }
        return 0;
    }
};

FakeInterfaces interfaces;

template <class Interface>
Interface* while_open()
{
    // The cast picks the base part for the requested interface, whose address can differ from the
    // object's own.
    return state.open ? static_cast<Interface*>(&interfaces) : nullptr;
}

}  // namespace

FakeCloudFile fake_file(const std::string& name, const std::string& bytes)
{
    // The listed size is taken from the bytes, so listing and reading agree unless a test changes
    // one of them afterwards.
    return {name, static_cast<int32>(bytes.size()), bytes, {}, {}, 0};
}

FakeSteam& fake_steam()
{
    return state;
}

void reset_fake_steam()
{
    // Assigns in place, so references from fake_steam() stay valid while pointers into the old
    // contents do not.
    state = FakeSteam();
}

bool SteamAPI_Init()
{
    ++state.connections;
    const char* app_id = environment_text("SteamAppId");
    const char* game_id = environment_text("SteamGameId");
    state.events.push_back(std::string("init ") + (app_id ? app_id : "-") + "/" + (game_id ? game_id : "-"));
    // The attempt is already counted, so a failing_connection of 2 refuses the attempt that brings
    // the count to 2 and lets the next through. A refused attempt is still logged, as "init 10/-"
    // when only SteamAppId is set, to 10.
    if (state.connections == state.failing_connection)
        return false;
    state.open = true;
    return true;
}

void SteamAPI_Shutdown()
{
    state.events.push_back("shutdown");
    state.open = false;
}

ISteamClient* SteamClient() { return while_open<ISteamClient>(); }
ISteamUser* SteamUser() { return while_open<ISteamUser>(); }
ISteamFriends* SteamFriends() { return while_open<ISteamFriends>(); }
ISteamAppList* SteamAppList() { return while_open<ISteamAppList>(); }
ISteamApps* SteamApps() { return while_open<ISteamApps>(); }
ISteamRemoteStorage* SteamRemoteStorage() { return while_open<ISteamRemoteStorage>(); }

// The tests through this client restore nothing: every name is refused, so
// that a restore through it would write nowhere.
CloudFilePlace LocalCloudFilePlace(const char*, bool)
{
    note_call();
    return CloudFilePlace{true, {}, {}, "the fake client keeps no files"};
}
