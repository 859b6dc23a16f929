// The client library's operations, answered from the Steam client's data
// folder on this machine. What has been read of the folder is kept for the
// life of the process, so that a connection costs the same however many apps
// and accounts the folder holds; only the connection's own app is looked at
// anew.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/host_reads.hpp"
#include "local_client/accounts.hpp"
#include "local_client/appinfo.hpp"
#include "local_client/auto_cloud.hpp"
#include "local_client/client_process.hpp"
#include "local_client/cloud_file_place.hpp"
#include "local_client/cloud_record.hpp"
#include "local_client/cloud_roots.hpp"
#include "local_client/copy_checks.hpp"
#include "local_client/data_file.hpp"
#include "local_client/discovery.hpp"
#include "local_client/failure.hpp"
#include "local_client/manifests.hpp"
#include "local_client/problems.hpp"
#include "local_client/quiet_copy.hpp"
#include "local_client/remote_storage.hpp"
#include "client/steam_client.hpp"

namespace fs = std::filesystem;

struct SteamData {
    fs::path folder;          // the Steam folder
    fs::path account_folder;  // userdata/<account number> in the Steam folder
    Account account;
    bool logged_on = false;
    ManifestIndex manifests;
    CloudApps cloud_apps;
    // appcache/appinfo.vdf, read at the first name that no manifest gives.
    fs::path app_cache_file;
    std::optional<AppinfoCache> app_cache;
    HostFolders user_folders;
};

// What the app's files are, and what the client's record says the cloud
// holds of them.
struct AppCloudFiles {
    std::vector<CloudFile> listing;
    std::vector<RecordedFile> record;
    RemoteFolder remote;
    std::vector<AutoCloudRoot> roots;  // of the record's other files
};

// A listed file read range by range, from its start to its end. It is held
// open from the first range to the last, so that every range comes from the
// file that was opened as the listed version, and its bytes are hashed as
// they pass, so that its check against the record needs no second read.
struct RangedRead {
    const CloudFile* listed = nullptr;  // none: no file under way
    const RecordedFile* recorded = nullptr;  // what the record says of it, if anything
    FileDescriptor file;
    fs::path shown;
    int64 next = 0;  // where the last range ended
    std::unique_ptr<Sha1> digest;  // of every byte before next, while they came in order from the start
};

struct Connection {
    AppId_t app_id = 0;
    SteamData* data = nullptr;
    // Read at the first question about the app's files.
    std::optional<AppCloudFiles> cloud_files;
    RangedRead ranged_read;
};

ClientProcess::ClientProcess() : copy_checks(start_copy_checks()) {}
ClientProcess::~ClientProcess() = default;

ClientProcess& client_process()
{
    static ClientProcess process;
    return process;
}

namespace {

// The open connection; null while there is none.
Connection* open_connection()
{
    return client_process().connection.get();
}

std::optional<AppId_t> environment_app_id(std::string* error)
{
    const char* text = environment_text("SteamAppId");
    if (!text) {
        failed(error, "SteamAppId is not set");
        return std::nullopt;
    }
    std::optional<uint64> id = decimal_number(text);
    if (!id || *id > UINT32_MAX) {
        failed(error, "SteamAppId \"" + std::string(text) + "\" is not an app ID");
        return std::nullopt;
    }
    return static_cast<AppId_t>(*id);
}

std::string tried_folders(const std::vector<fs::path>& tried)
{
    if (tried.empty())
#ifdef _WIN32
        return " (no Steam folder to try: neither NIMBEX_STEAM_DIR, the registry nor ProgramFiles(x86) names one)";
#else
        return " (no Steam folder to try: neither NIMBEX_STEAM_DIR nor a home folder is known)";
#endif
    std::string text = " (Steam folders tried: ";
    for (std::size_t index = 0; index < tried.size(); ++index)
        text += (index ? ", " : "") + utf8_text(tried[index]);
    return text + ")";
}

// None when no Steam folder or no account serves.
std::unique_ptr<SteamData> read_steam_data(std::string* error)
{
    SteamFolderSearch search = find_steam_folder();
    if (search.folder.empty()) {
        failed(error, "no readable config/loginusers.vdf" + tried_folders(search.tried));
        return nullptr;
    }
    fs::path login_users_file = search.folder / "config" / "loginusers.vdf";
    std::vector<Account> accounts =
        read_accounts(parse_keyvalues_file(login_users_file, search.login_users), login_users_file);
    const char* selector = environment_text("NIMBEX_STEAM_USER");
    std::optional<std::size_t> chosen = choose_account(accounts, selector);
    if (!chosen) {
        failed(error, (accounts.empty() ? utf8_text(login_users_file) + " names no account"
                                        : "no account in " + utf8_text(login_users_file) +
                                              " matches NIMBEX_STEAM_USER \"" + selector + "\"") +
                          tried_folders(search.tried));
        return nullptr;
    }

    auto data = std::make_unique<SteamData>();
    data->folder = search.folder;
    data->account = accounts[*chosen];
    data->account_folder = search.folder / "userdata" /
                           std::to_string(CSteamID(data->account.steam_id).GetAccountID());
    data->logged_on = is_logged_on(accounts, *chosen);
    data->manifests = index_manifests(find_libraries(search.folder));
    data->cloud_apps = index_cloud_apps(data->account_folder);
    data->app_cache_file = search.folder / "appcache" / "appinfo.vdf";
    data->user_folders = user_folders();
    return data;
}

// The library's settings (the Steam folder, the account, the user's folders)
// are read once per process, at its first connection, as a client library
// reads its configuration: each read of the environment walks all of it on
// Windows, and a walk over many app IDs connects once for each. Only the
// app's identity is read at every connection. A failed read is tried again
// at the next.
SteamData* current_steam_data(std::string* error)
{
    ClientProcess& process = client_process();
    if (!process.steam_data || process.reread_settings) {
        process.steam_data = read_steam_data(error);
        process.reread_settings = false;
    }
    return process.steam_data.get();
}

fs::path app_folder(const Connection& open)
{
    return open.data->account_folder / std::to_string(open.app_id);
}

fs::path remote_folder(const Connection& open)
{
    return app_folder(open) / "remote";
}

std::optional<std::string_view> app_install_folder(ManifestIndex& manifests, AppId_t app_id)
{
    const AppManifest* manifest = app_manifest(manifests, app_id);
    if (manifest && manifest->install_folder)
        return *manifest->install_folder;
    return std::nullopt;
}

AppPlaces app_places(const Connection& open)
{
    const AppManifest* manifest = app_manifest(open.data->manifests, open.app_id);
    return AppPlaces{open.app_id, app_install_folder(open.data->manifests, open.app_id),
                     &open.data->manifests.libraries, manifest ? std::optional(manifest->library) : std::nullopt,
                     &open.data->user_folders};
}

// An app without a folder of its own has neither files nor a record, and
// costs no look at the disk.
AppCloudFiles& cloud_files(Connection& open)
{
    if (!open.cloud_files) {
        open.cloud_files.emplace();
        if (has_cloud_folder(open.data->cloud_apps, open.app_id)) {
            AppCloudFiles& files = *open.cloud_files;
            files.remote = RemoteFolder(remote_folder(open));
            files.listing = list_cloud_files(files.remote.path());
            fs::path record_file = app_folder(open) / "remotecache.vdf";
            files.record = read_cloud_record(record_file, open.app_id);
            list_auto_cloud_files(files.record, app_places(open), files.listing, files.roots);
            report_files_without_local_copy(files.record, files.listing, roots_looked_in(files.roots),
                                            record_file, open.app_id);
            // By now every file's version has been looked at once.
            FileTime listed_at = quiet_clock_now();
            for (CloudFile& listed : files.listing)
                listed.version_seen = listed_at;
        }
    }
    return *open.cloud_files;
}

// The local copy of a listed file, as messages show it.
fs::path local_copy_of(const AppCloudFiles& files, const CloudFile& listed)
{
    return listed.root == REMOTE_ROOT ? files.remote.path() / host_path(listed.name)
                                      : auto_cloud_local_copy(files.roots, listed);
}

const RecordedFile* recorded_file_of(const AppCloudFiles& files, const CloudFile& listed)
{
    return recorded_file(files.record, listed.root, cloud_key(listed));
}

// The copy is checked only when the caller took the whole of the file as
// listed: a shorter read is no copy of it, and a failed one has its warning.
// Takes the descriptor that the read left open.
void check_against_record(Connection& open, const char* name, FileDescriptor descriptor,
                          const void* bytes, int32 asked, int32 placed)
{
    const AppCloudFiles& files = cloud_files(open);
    const CloudFile* listed = listed_cloud_file(files.listing, name);
    const RecordedFile* recorded = listed ? recorded_file_of(files, *listed) : nullptr;
    if (!recorded || asked < listed->size || placed != listed->size)
        return;
    check_local_copy(*recorded, local_copy_of(files, *listed), std::move(descriptor),
                     static_cast<const char*>(bytes), static_cast<std::size_t>(placed));
}

// Opens the file for a read of its ranges from the offset on, after any
// other file under way; its ranges are hashed when they start at its start
// and the record lists it.
void start_ranged_read(AppCloudFiles& files, CloudFile& listed, int64 offset, RangedRead& read)
{
    read = RangedRead{};
    FileVersion opened;
    int file = listed.root == REMOTE_ROOT ? files.remote.open(listed, opened, listed.gone)
                                          : open_auto_cloud_file(files.roots, listed, opened, listed.gone);
    if (file < 0)
        return;
    read.file = FileDescriptor(file);
    read.shown = local_copy_of(files, listed);
    read.recorded = recorded_file_of(files, listed);
    // From its start, a file is let settle first, as a whole read is; a read
    // taken up again further on goes on with the version settled.
    bool settled = offset == 0 ? wait_until_quiet(listed, read.recorded, read.file.get(), opened, read.shown)
                               : is_listed_version(listed.version, opened, read.shown);
    if (!settled) {
        read = RangedRead{};
        return;
    }
    read.listed = &listed;
    read.next = offset;
    if (offset == 0 && read.recorded)
        read.digest = std::make_unique<Sha1>();
}

// A copy hashed range by range is checked once all of it has passed, in order.
void check_ranges_against_record(const RangedRead& read)
{
    if (read.digest && read.next == read.listed->size)
        check_hashed_copy(*read.recorded, read.shown, static_cast<std::size_t>(read.next), read.digest->digest());
}

// The range read of the version listed; the file is let go after its last.
int32 take_range(RangedRead& read, const CloudFile& listed, const char* data, int32 placed, int32 wanted)
{
    if (read.digest)
        read.digest->add(data, static_cast<std::size_t>(placed));
    read.next += placed;
    if (placed < wanted || read.next == listed.size) {
        check_ranges_against_record(read);
        read = RangedRead{};
    }
    return placed;
}

// Every range is checked against the listed version once its bytes are
// read: a save at any moment before then shows, whether it came during this
// range or between two. A save that shows in the first range is waited out
// and the range read anew, as nothing of the file has been given; one that
// shows later ends the read, which the caller may start again from the
// start, to be let settle then in the same way, up to QUIET_REREADS times
// in all. The file is let go at its end or at the first range that it
// cannot give whole.
int32 read_file_range(Connection& open, CloudFile& listed, int64 offset, char* data, uint32 size)
{
    AppCloudFiles& files = *open.cloud_files;
    RangedRead& read = open.ranged_read;
    auto wanted = static_cast<int32>(std::min<int64>(size, listed.size - offset));
    // Each start waits for the file to settle, which bounds the starts; a
    // version that a host shows going back and forth is bounded here.
    for (int start = 0; start <= QUIET_REREADS; ++start) {
        if (read.listed != &listed || read.next != offset)
            start_ranged_read(files, listed, offset, read);
        if (!read.listed)
            return 0;
        ListedRead got = read_listed_range(read.file.get(), listed.version, offset, data, wanted, read.shown);
        if (!got.read) {
            read = RangedRead{};
            return 0;
        }
        if (got.after == listed.version)
            return take_range(read, listed, data, got.placed, wanted);
        read = RangedRead{};
        if (offset > 0) {
            report_problem(Severity::note, got.shown, 0,
                           "changed while it was copied: " + version_change(listed.version, got.after) +
                               "; read again from its start");
            return 0;
        }
    }
    report_problem(Severity::warning, local_copy_of(files, listed), 0, "kept changing while it was copied");
    return 0;
}

// The size a listed file is given with is that of the version it settles
// at: one listed in the middle of a save, cut short or half written, would
// otherwise ask for a copy of a size it no longer has. Only a file that may
// be such is looked at again, once, reading nothing and reporting nothing:
// what stands in the way of a read is for the read to report, and a listing
// alone reads no file.
void settle_listed_size(AppCloudFiles& files, CloudFile& listed)
{
    const RecordedFile* recorded = recorded_file_of(files, listed);
    if (listed.size_settled || !needs_settling(listed, recorded))
        return;
    listed.size_settled = true;
    settle_listed_file(listed, recorded, [&](FileDescriptor*) {
        ListedRead look;
        look.read = listed.root == REMOTE_ROOT ? files.remote.look(listed, look.after)
                                               : look_at_auto_cloud_file(files.roots, listed, look.after);
        look.opened = look.after;
        return look;
    });
}

// Whether the local file is the version that the record describes: a save
// made since the client last synced changes its size or its time.
bool is_recorded_version(const RecordedFile& recorded, const FileVersion& local)
{
    return recorded.local_time && static_cast<int64>(recorded.size) == local.size &&
           *recorded.local_time == local.modified.seconds;
}

// The cloud's time for the file, as the record holds it, where the local
// copy is the version the record describes; else the local copy's own, so
// that a newer save is never stamped older. An unlisted name has none.
int64 file_timestamp(Connection& open, const char* name)
{
    AppCloudFiles& files = cloud_files(open);
    const CloudFile* listed = listed_cloud_file(files.listing, name);
    if (!listed)
        return 0;
    const RecordedFile* recorded = recorded_file_of(files, *listed);
    // What a read gives is of the listed version, and so of its time.
    if (recorded && is_recorded_version(*recorded, listed->version))
        return recorded->time;
    return listed->version.modified.seconds;
}

// The app cache answers for apps that no manifest names, such as those no
// longer installed. Its problems are notes: it only names games, and no file
// is missing for want of a name.
std::optional<std::string_view> app_name_without_manifest(AppId_t app_id)
{
    SteamData& data = *open_connection()->data;
    AppinfoWarning warn = [&data](const std::string& what) {
        report_problem(Severity::note, data.app_cache_file, 0, what);
    };
    if (!data.app_cache)
        data.app_cache = open_appinfo_cache(data.app_cache_file, warn);
    return appinfo_app_name(data.app_cache->index, app_id, warn);
}

std::optional<std::string_view> app_name(AppId_t app_id)
{
    const AppManifest* manifest = app_manifest(open_connection()->data->manifests, app_id);
    if (manifest && manifest->name)
        return *manifest->name;
    return app_name_without_manifest(app_id);
}

// How much of the text fits in the room, ending before a character that
// would be cut in two rather than inside it.
std::size_t fitting_length(std::string_view text, std::size_t room)
{
    if (text.size() <= room)
        return text.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if ((byte(room) & 0xC0) != 0x80)
        return room;
    for (std::size_t lead = room; lead > 0 && room - lead < 3;) {
        --lead;
        if ((byte(lead) & 0xC0) == 0xC0)
            return lead;
        if ((byte(lead) & 0xC0) != 0x80)
            break;
    }
    return room;
}

// Writes what fits of the text with its NUL and returns the bytes written
// before the NUL. A text ends at its first NUL, as the caller will read it.
std::size_t write_text(std::string_view text, char* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    text = text.substr(0, text.find('\0'));
    std::size_t length = fitting_length(text, capacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

bool has_cloud_files(const SteamData& data, AppId_t app_id)
{
    fs::path folder = data.account_folder / std::to_string(app_id);
    return holds_cloud_files(folder / "remote") ||
           !read_cloud_record(folder / "remotecache.vdf", app_id).empty();
}

// Below remote/ or in the record, in ascending order.
std::vector<AppId_t> apps_with_cloud_files(const SteamData& data)
{
    std::vector<AppId_t> apps;
    for (AppId_t app_id : data.cloud_apps.apps)
        if (has_cloud_files(data, app_id))
            apps.push_back(app_id);
    std::sort(apps.begin(), apps.end());
    return apps;
}

// Installed mode visits installed apps alone: the user is told which others
// have files in the cloud, to name them.
void report_uninstalled_apps_with_cloud_files(const std::vector<AppId_t>& installed)
{
    SteamData& data = *open_connection()->data;
    std::string names;
    for (AppId_t app_id : apps_with_cloud_files(data)) {
        if (std::binary_search(installed.begin(), installed.end(), app_id))
            continue;
        names += (names.empty() ? "" : ", ") + std::to_string(app_id);
        if (std::optional<std::string_view> name = app_name(app_id); name && !name->empty())
            (names += ' ') += *name;
    }
    if (!names.empty())
        report_problem(Severity::note, data.account_folder, 0,
                       "not installed, with cloud files: " + names + "; name them to copy them");
}

class LocalClient final : public ISteamClient,
                          public ISteamUser,
                          public ISteamFriends,
                          public ISteamAppList,
                          public ISteamApps,
                          public ISteamRemoteStorage {
public:
    void SetWarningMessageHook(SteamAPIWarningMessageHook_t hook) override
    {
        set_problem_hook(hook);
    }

    bool BLoggedOn() override { return open_connection()->data->logged_on; }

    CSteamID GetSteamID() override { return CSteamID(open_connection()->data->account.steam_id); }

    const char* GetPersonaName() override
    {
        return open_connection()->data->account.persona_name.c_str();
    }

    uint32 GetInstalledApps(AppId_t* app_ids, uint32 max_app_ids) override
    {
        if (!app_ids)
            return 0;
        std::vector<AppId_t> installed = installed_app_ids(open_connection()->data->manifests);
        report_uninstalled_apps_with_cloud_files(installed);
        uint32 count = static_cast<uint32>(std::min<std::size_t>(installed.size(), max_app_ids));
        std::copy_n(installed.begin(), count, app_ids);
        return count;
    }

    uint32 GetAppsWithCloudFiles(AppId_t* app_ids, uint32 max_app_ids) override
    {
        if (!app_ids)
            return 0;
        std::vector<AppId_t> apps = apps_with_cloud_files(*open_connection()->data);
        uint32 count = static_cast<uint32>(std::min<std::size_t>(apps.size(), max_app_ids));
        std::copy_n(apps.begin(), count, app_ids);
        return count;
    }

    int GetAppName(AppId_t app_id, char* name, int name_max) override
    {
        return text_answer(app_name(app_id), name, name_max);
    }

    int GetAppInstallDir(AppId_t app_id, char* directory, int directory_max) override
    {
        return text_answer(app_install_folder(open_connection()->data->manifests, app_id), directory, directory_max);
    }

    uint32 GetAppInstallDir(AppId_t app_id, char* folder, uint32 folder_max) override
    {
        std::optional<std::string_view> text = app_install_folder(open_connection()->data->manifests, app_id);
        if (!text || !folder || folder_max == 0)
            return 0;
        return static_cast<uint32>(write_text(*text, folder, folder_max) + 1);
    }

    int32 GetFileCount() override
    {
        report_done_copy_checks();
        std::size_t count = cloud_files(*open_connection()).listing.size();
        return static_cast<int32>(std::min<std::size_t>(count, INT32_MAX));
    }

    const char* GetFileNameAndSize(int file_index, int32* file_size) override
    {
        report_done_copy_checks();
        AppCloudFiles& files = cloud_files(*open_connection());
        bool listed = file_index >= 0 && static_cast<std::size_t>(file_index) < files.listing.size();
        if (listed)
            settle_listed_size(files, files.listing[static_cast<std::size_t>(file_index)]);
        if (file_size)
            *file_size = listed ? files.listing[static_cast<std::size_t>(file_index)].size : 0;
        return listed ? files.listing[static_cast<std::size_t>(file_index)].name.c_str() : nullptr;
    }

    int32 FileRead(const char* file_name, void* data, int32 data_size) override
    {
        report_done_copy_checks();
        AppCloudFiles& files = cloud_files(*open_connection());
        CloudFile* listed = listed_cloud_file(files.listing, file_name);
        if (!listed)
            return 0;  // no path that is not listed is ever opened
        FileDescriptor kept;
        int32 placed = read_quiet_copy(
            *listed, recorded_file_of(files, *listed),
            [&](FileDescriptor* read_kept) {
                return listed->root == REMOTE_ROOT
                           ? files.remote.read(*listed, data, data_size, read_kept)
                           : read_auto_cloud_file(files.roots, *listed, data, data_size, read_kept);
            },
            &kept);
        if (kept.is_open())
            check_against_record(*open_connection(), file_name, std::move(kept), data, data_size, placed);
        return placed;
    }

    int32 FileReadRange(const char* file_name, uint32 offset, void* data, uint32 data_size) override
    {
        report_done_copy_checks();
        AppCloudFiles& files = cloud_files(*open_connection());
        CloudFile* listed = listed_cloud_file(files.listing, file_name);
        if (!listed || !data || data_size == 0 || offset >= static_cast<uint32>(listed->size))
            return 0;  // no path that is not listed is ever opened
        return read_file_range(*open_connection(), *listed, offset, static_cast<char*>(data), data_size);
    }

    int64 GetFileTimestamp(const char* file_name) override
    {
        return file_timestamp(*open_connection(), file_name);
    }

    bool FileExists(const char* file_name) override
    {
        const CloudFile* listed = listed_cloud_file(cloud_files(*open_connection()).listing, file_name);
        return listed && !listed->gone;
    }

private:
    // The length written, or -1 when there is no text.
    static int text_answer(std::optional<std::string_view> text, char* buffer, int capacity)
    {
        if (!text)
            return -1;
        return static_cast<int>(
            write_text(*text, buffer, capacity > 0 ? static_cast<std::size_t>(capacity) : 0));
    }
};

LocalClient local_client;

template <class Interface>
Interface* while_connected()
{
    return open_connection() ? static_cast<Interface*>(&local_client) : nullptr;
}

void fail_connection(const std::string& failure)
{
    write_held_problems(stderr);
    std::fprintf(stderr, "SteamAPI_Init: %s\n", failure.c_str());
}

}  // namespace

bool SteamAPI_Init()
{
    SteamAPI_Shutdown();
    std::string failure;
    std::optional<AppId_t> app_id = environment_app_id(&failure);
    SteamData* data = app_id ? current_steam_data(&failure) : nullptr;
    if (!data) {
        fail_connection(failure);
        return false;
    }
    ClientProcess& process = client_process();
    process.connection = std::make_unique<Connection>();
    process.connection->app_id = *app_id;
    process.connection->data = data;
    return true;
}

void SteamAPI_Shutdown()
{
    finish_copy_checks();
    client_process().connection.reset();
    set_problem_hook(nullptr);
}

void reread_client_settings()
{
    client_process().reread_settings = true;
}

CloudFilePlace LocalCloudFilePlace(const char* file_name, bool below_remote)
{
    Connection* open = open_connection();
    if (!open || !file_name)
        return CloudFilePlace{true, {}, {}, "there is no connection or no name"};
    return cloud_file_place(file_name, below_remote, open->data->account_folder, app_places(*open));
}

ISteamClient* SteamClient() { return while_connected<ISteamClient>(); }
ISteamUser* SteamUser() { return while_connected<ISteamUser>(); }
ISteamFriends* SteamFriends() { return while_connected<ISteamFriends>(); }
ISteamAppList* SteamAppList() { return while_connected<ISteamAppList>(); }
ISteamApps* SteamApps() { return while_connected<ISteamApps>(); }
ISteamRemoteStorage* SteamRemoteStorage() { return while_connected<ISteamRemoteStorage>(); }
