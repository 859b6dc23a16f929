#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/account_report.hpp"
#include "driver/app_id_walk.hpp"
#include "driver/restore_run.hpp"
#include "export/backup_files.hpp"
#include "export/catalogue.hpp"
#include "export/catalogue_recording.hpp"
#include "export/put_back.hpp"
#include "export/restore_plan.hpp"
#include "export/version_names.hpp"
#include "export/versions.hpp"
#include "platform/ascii.hpp"
#include "platform/client_running.hpp"
#include "platform/folder_lock.hpp"
#include "platform/host.hpp"
#include "client/steam_client.hpp"

namespace {

constexpr const char* RESTORE_USAGE = "\nUsage: %s --restore [--dry-run] <appID*> <folder> [<run>]\n";

// The client library calls its hook with no context of the run's, so what
// the hook has seen is kept here, for the restore to end by.
unsigned library_warnings = 0;

void restore_warning_hook(int severity, const char* text)
{
    if (severity >= SEVERITY_WARNING)
        ++library_warnings;
    write_message("%s\n", text ? text : "");
}

struct RestoreArguments {
    bool dry_run = false;
    const char* apps = nullptr;
    const char* folder = nullptr;
    std::optional<std::string_view> run;
};

std::optional<RestoreArguments> read_arguments(int argc, char** argv)
{
    RestoreArguments arguments;
    int next = 2;
    if (next < argc && std::strcmp(argv[next], "--dry-run") == 0) {
        arguments.dry_run = true;
        ++next;
    }
    int left = argc - next;
    if (left < 2 || left > 3)
        return std::nullopt;
    arguments.apps = argv[next];
    arguments.folder = argv[next + 1];
    if (left == 3)
        arguments.run = argv[next + 2];
    return arguments;
}

// Every error of a restore is met before anything is written, and ends it.
int refuse(const std::string& why)
{
    clear_status_line();
    write_message("\nError: %s\n", why.c_str());
    finish_standard_output();
    return 1;
}

std::string in_folder(const char* folder, std::string_view name)
{
    return std::string(folder) + HOST_SEPARATOR + std::string(name);
}

// The apps the argument names, each of which the backup must hold; ALL (in
// any letter case) names every app it holds. None, with the error given,
// when one is not held.
std::optional<std::set<AppId_t>> chosen_apps(const Catalogue& catalogue, const char* argument, const char* folder)
{
    std::set<AppId_t> held = catalogue_apps(catalogue);
    if (equals_ignoring_case(argument, "ALL"))
        return held;
    std::set<AppId_t> apps;
    AppIdCursor cursor = start_listed_walk(argument);
    AppId_t app_id;
    while (next_app_id(cursor, app_id)) {
        if (!held.contains(app_id)) {
            refuse("the backup in " + std::string(folder) + " holds no files of app " + std::to_string(app_id) +
                   ": nothing was restored");
            return std::nullopt;
        }
        apps.insert(app_id);
    }
    return apps;
}

// How a file is put back, decided by what its place holds.
enum class PutBackKind {
    unchanged,  // the place holds its bytes and time already
    retimed,    // the place holds its bytes at another time: nothing to keep
    replacing,  // the place holds other bytes, kept first
    creating,   // nothing is there
    failed,     // it cannot be put back: a warning says why
};

struct PlannedFile {
    const CatalogueEntry* entry = nullptr;
    CloudFilePlace place;
    PutBackKind kind = PutBackKind::failed;
    BackupFile there;  // what the place held when it was looked at
};

struct AppPlan {
    AppId_t app_id = 0;
    std::vector<PlannedFile> files;
    std::vector<std::string> left_alone;  // listed now, and not in the state put back
};

// A restore's own run state, owned by run_restore and passed down.
struct Restore {
    RestoreArguments arguments;
    OutputFolder backup;
    Catalogue catalogue;
    std::vector<AppPlan> apps;
    uint64 account = 0;  // the one nimbex acts for, from the first connection
    VersionKeeping versions;
    std::string run_name;  // as its run folder is or would be named
    uint64 files_not_restored = 0;
    uint64 files_restored = 0;
    uint64 files_kept = 0;
};

std::string destination_text(const CloudFilePlace& place)
{
    std::string path = place.path;
    std::replace(path.begin(), path.end(), '/', HOST_SEPARATOR);
    return place.folder + HOST_SEPARATOR + path;
}

void warn_not_restored(Restore& restore, AppId_t app_id, const std::string& name, const std::string& why)
{
    ++restore.files_not_restored;
    clear_status_line();
    write_message("Warning: app %u %s: not restored: %s\n", app_id, name.c_str(), why.c_str());
}

std::vector<std::string> listed_names()
{
    std::vector<std::string> names;
    int32 count = SteamRemoteStorage()->GetFileCount();
    for (int32 index = 0; index < count; ++index) {
        int32 size = 0;
        if (const char* name = SteamRemoteStorage()->GetFileNameAndSize(index, &size))
            names.emplace_back(name);
    }
    return names;
}

// In the app's connection: where each file goes, and what is listed there
// now that the state does not hold. False, with the error given, when the
// catalogue names a file that no listing could give, or another account's.
bool plan_app(Restore& restore, AppPlan& plan, const std::vector<const CatalogueEntry*>& state)
{
    std::set<std::string> restored_names;
    for (const CatalogueEntry* entry : state) {
        if (entry->app_id != plan.app_id)
            continue;
        if (entry->account != restore.account) {
            refuse("the backup in " + std::string(restore.arguments.folder) + " holds the files of app " +
                                      std::to_string(plan.app_id) + " for account " + std::to_string(entry->account) +
                                      ", and nimbex acts for account " + std::to_string(restore.account) +
                                      " (NIMBEX_STEAM_USER chooses the account): nothing was restored");
            return false;
        }
        bool below_remote = entry->root == "0";
        CloudFilePlace place = entry->cloud_name.find('\0') == std::string::npos
                                   ? LocalCloudFilePlace(entry->cloud_name.c_str(), below_remote)
                                   : CloudFilePlace{true, {}, {}, "its name holds a NUL"};
        if (place.refused || (!below_remote && cloud_root_of(entry->cloud_name) != entry->root)) {
            refuse(in_folder(restore.arguments.folder, CATALOGUE_NAME) + " names a file of app " +
                                      std::to_string(plan.app_id) + " that no listing gives, " + entry->cloud_name +
                                      ": " + (place.refused ? place.why : "its root is not its name's") +
                                      ": nothing was restored");
            return false;
        }
        restored_names.insert(entry->cloud_name);
        plan.files.push_back({entry, std::move(place), PutBackKind::failed, BackupFile{}});
    }
    for (std::string& name : listed_names())
        if (!restored_names.contains(name))
            plan.left_alone.push_back(std::move(name));
    return true;
}

// One connection per app, as the export makes, and nothing written: every
// refusal comes before the first write.
bool plan_restore(Restore& restore, const std::set<AppId_t>& apps)
{
    std::vector<const CatalogueEntry*> state = files_to_put_back(restore.catalogue, apps, restore.arguments.run);
    bool first = true;
    for (AppId_t app_id : apps) {
        set_app_environment(app_id);
        if (!SteamAPI_Init()) {
            clear_status_line();
            print_output("\nError: Steam is not running\n");
            finish_standard_output();
            return false;
        }
        SteamClient()->SetWarningMessageHook(restore_warning_hook);
        if (first) {
            first = false;
            print_account_identity();
            restore.account = SteamUser()->GetSteamID().ConvertToUint64();
        }
        AppPlan& plan = restore.apps.emplace_back();
        plan.app_id = app_id;
        bool planned = plan_app(restore, plan, state);
        SteamAPI_Shutdown();
        if (!planned)
            return false;
    }
    return true;
}

std::string not_restored_reason(std::error_code error, const CloudFilePlace& place)
{
    if (error == std::errc::illegal_byte_sequence)
        return "the backup's copy is not what its catalogue says (nimbex --verify checks the backup)";
    if (error == std::errc::too_many_symbolic_link_levels)
        return "a link stands on the way to " + destination_text(place) + ", which is not followed";
    return "cannot write " + destination_text(place) + ": " + error.message();
}

// Reads what each place holds; a place that cannot be had (a root with no
// folder here, a link on its way) is warned of, and its file not restored.
void look_at_places(Restore& restore, AppPlan& plan)
{
    for (PlannedFile& file : plan.files) {
        const CatalogueEntry& entry = *file.entry;
        if (file.place.folder.empty()) {
            warn_not_restored(restore, plan.app_id, entry.cloud_name, file.place.why);
            continue;
        }
        std::error_code error;
        OutputFolder top;
        top.descriptor = FileDescriptor(open_folder(host_path(file.place.folder), error));
        if (!error) {
            file.there = read_backup_file(top, file.place.path);
            if (file.there.found != FoundFile::missing && file.there.found != FoundFile::regular)
                error = file.there.error ? file.there.error : std::make_error_code(std::errc::not_supported);
        }
        if (error) {
            warn_not_restored(restore, plan.app_id, entry.cloud_name, not_restored_reason(error, file.place));
            continue;
        }
        bool exists = file.there.found == FoundFile::regular;
        bool same_bytes = exists && file.there.size == entry.size && file.there.sha1 == entry.sha1;
        file.kind = !exists            ? PutBackKind::creating
                    : !same_bytes      ? PutBackKind::replacing
                    : file.there.time == entry.time ? PutBackKind::unchanged
                                                    : PutBackKind::retimed;
    }
}

std::string versions_path(const Restore& restore, const CatalogueEntry& entry)
{
    std::string run = restore.versions.run_folder_name.empty() ? restore.run_name : restore.versions.run_folder_name;
    std::string path = std::string(VERSIONS_FOLDER) + '/' + run + '/' + entry.path;
    std::replace(path.begin(), path.end(), '/', HOST_SEPARATOR);
    return in_folder(restore.arguments.folder, path);
}

void print_plan_line(const Restore& restore, const PlannedFile& file)
{
    const CatalogueEntry& entry = *file.entry;
    std::string destination = destination_text(file.place);
    switch (file.kind) {
    case PutBackKind::unchanged:
        print_output("unchanged %s at %s\n", entry.cloud_name.c_str(), destination.c_str());
        break;
    case PutBackKind::retimed:
    case PutBackKind::creating:
        print_output("write %s (%llu bytes) to %s\n", entry.cloud_name.c_str(),
                     static_cast<unsigned long long>(entry.size), destination.c_str());
        break;
    case PutBackKind::replacing:
        print_output("write %s (%llu bytes) to %s, keeping the file there (%llu bytes) in %s\n",
                     entry.cloud_name.c_str(), static_cast<unsigned long long>(entry.size), destination.c_str(),
                     static_cast<unsigned long long>(file.there.size), versions_path(restore, entry).c_str());
        break;
    case PutBackKind::failed:
        break;
    }
}

void print_plan(const Restore& restore)
{
    for (const AppPlan& plan : restore.apps) {
        print_output("\n### GAME %u - %s ###\n", plan.app_id, catalogue_app_name(restore.catalogue, plan.app_id).c_str());
        for (const PlannedFile& file : plan.files)
            print_plan_line(restore, file);
    }
}

void print_runs_holding_versions(const Restore& restore, const std::set<AppId_t>& apps)
{
    std::vector<RunHoldingVersions> runs = runs_holding_versions(restore.catalogue, apps);
    if (runs.empty()) {
        print_output("\nNo run folder holds earlier versions of these files.\n");
        return;
    }
    print_output("\nRun folders that hold earlier versions of these files, newest first:\n");
    for (const RunHoldingVersions& run : runs)
        print_output("  %s %llu %s\n", run.run.c_str(), static_cast<unsigned long long>(run.files),
                     run.files == 1 ? "file" : "files");
}

// One note for every file left as it is, after the plan.
void note_files_left_alone(const Restore& restore)
{
    std::string text;
    for (const AppPlan& plan : restore.apps)
        for (const std::string& name : plan.left_alone)
            text += "  app " + std::to_string(plan.app_id) + ": " + name + "\n";
    if (!text.empty())
        write_message("note: files that the state restored does not hold are left as they are:\n%s", text.c_str());
}

// Each file a restore replaces whose bytes differ, copied into the restore's
// run folder at the path of the backup's copy and recorded as displaced.
// The error ends the restore before anything is replaced.
std::error_code keep_replaced_files(Restore& restore, std::vector<CatalogueEntry>& displaced)
{
    std::set<std::string> kept_paths;
    for (AppPlan& plan : restore.apps) {
        for (PlannedFile& file : plan.files) {
            if (file.kind != PutBackKind::replacing)
                continue;
            const CatalogueEntry& entry = *file.entry;
            if (!kept_paths.insert(entry.path).second) {
                file.kind = PutBackKind::failed;
                warn_not_restored(restore, plan.app_id, entry.cloud_name,
                                  "another file of this restore is kept at " + versions_path(restore, entry));
                continue;
            }
            if (std::error_code error = make_run_folder(restore.versions, restore.backup))
                return error;
            OutputFolder top;
            std::error_code error;
            top.descriptor = FileDescriptor(open_folder(host_path(file.place.folder), error));
            HeldWay there;
            HeldWay kept;
            BackupFile copied;
            if (error || (error = hold_way(top, file.place.path, false, there)) ||
                (error = hold_way(restore.versions.run_folder, entry.path, true, kept)) ||
                (error = copy_durably(there, kept, ExpectedBytes{}, copied))) {
                write_message("\nError: the file at %s could not be kept in %s\n", destination_text(file.place).c_str(),
                              versions_path(restore, entry).c_str());
                return error;
            }
            ++restore.files_kept;
            CatalogueEntry& record = displaced.emplace_back(entry);
            record.kind = CatalogueKind::displaced;
            record.size = copied.size;
            record.sha1 = copied.sha1;
            record.time = copied.time;
            record.copied_by.clear();
            record.replaced_by = restore.versions.run_folder_name;
        }
    }
    return std::error_code();
}

void put_files_back(Restore& restore)
{
    for (AppPlan& plan : restore.apps) {
        for (PlannedFile& file : plan.files) {
            if (file.kind == PutBackKind::failed || file.kind == PutBackKind::unchanged)
                continue;
            const CatalogueEntry& entry = *file.entry;
            OutputFolder top;
            std::error_code error;
            top.descriptor = FileDescriptor(open_folder(host_path(file.place.folder), error));
            HeldWay from;
            HeldWay to;
            BackupFile copied;
            if (error || (error = hold_way(restore.backup, entry_location(entry), false, from)) ||
                (error = hold_way(top, file.place.path, true, to)) ||
                (error = copy_durably(from, to, ExpectedBytes{true, entry.size, entry.sha1}, copied))) {
                warn_not_restored(restore, plan.app_id, entry.cloud_name, not_restored_reason(error, file.place));
                continue;
            }
            ++restore.files_restored;
        }
    }
}

std::string restore_summary(const Restore& restore)
{
    auto count = [](uint64 number, const char* one, const char* many) {
        return std::to_string(number) + ' ' + (number == 1 ? one : many);
    };
    std::string text = "nimbex: " + count(restore.files_restored, "file", "files") + " restored from " +
                       restore.arguments.folder;
    if (restore.files_kept > 0)
        text += ", " + count(restore.files_kept, "earlier file", "earlier files") + " kept in " +
                in_folder(restore.arguments.folder, run_folder_path(restore.versions));
    // As the export's summary counts them: the client library's alone, a
    // file not restored among the files not restored.
    if (library_warnings > 0)
        text += ", " + count(library_warnings, "warning", "warnings");
    if (restore.files_not_restored > 0)
        text += ", " + count(restore.files_not_restored, "file", "files") + " not restored";
    return text;
}

// The writes, once every check has passed: first the files replaced are
// kept, and the catalogue records them, so that the restore can be undone
// whenever it is stopped; then each file is put back.
int apply_restore(Restore& restore)
{
    std::vector<CatalogueEntry> displaced;
    if (std::error_code error = keep_replaced_files(restore, displaced))
        fatal_error(error);
    if (!displaced.empty()) {
        // A catalogue of its own: the plan points into the one read.
        Catalogue recorded = restore.catalogue;
        recorded.files.insert(recorded.files.end(), displaced.begin(), displaced.end());
        std::error_code error = write_catalogue_file(restore.backup, catalogue_text(recorded));
        if (!error)
            error = sync_held_folder(restore.backup);
        if (error) {
            write_message("\nError: the catalogue of %s could not be written\n", restore.arguments.folder);
            fatal_error(error);
        }
    }
    put_files_back(restore);
    if (std::error_code error = flush_output_folder(restore.backup)) {
        write_message("\nError: the files restored could not be put on the disk");
        fatal_error(error);
    }
    finish_standard_output();
    write_message("%s\n", restore_summary(restore).c_str());
    return restore.files_not_restored == 0 && library_warnings == 0 ? 0 : 1;
}

}  // namespace

int run_restore(int argc, char** argv, std::int64_t run_start)
{
    library_warnings = 0;
    std::optional<RestoreArguments> arguments = read_arguments(argc, argv);
    if (!arguments) {
        print_output(RESTORE_USAGE, argc > 0 && argv[0] ? argv[0] : "nimbex");
        finish_standard_output();
        return 1;
    }
    Restore restore;
    restore.arguments = *arguments;
    const char* folder = arguments->folder;
    std::error_code error;
    restore.backup.descriptor = FileDescriptor(open_folder(host_path(folder), error));
    if (error)
        return refuse("cannot use the backup folder " + std::string(folder) + ": " + error.message());
    CatalogueFile catalogue = read_catalogue_file(restore.backup);
    if (catalogue.found == CatalogueFound::absent)
        return refuse(std::string(folder) + " is no nimbex backup: it holds no " + std::string(CATALOGUE_NAME));
    if (catalogue.found == CatalogueFound::unreadable)
        return refuse("cannot read " + in_folder(folder, CATALOGUE_NAME) + ": " + catalogue.error.message());
    CatalogueReading& reading = catalogue.reading;
    if (reading.fault)
        return refuse(in_folder(folder, CATALOGUE_NAME) + ", line " + std::to_string(reading.fault->line) + ": " +
                      reading.fault->what + ": nothing was restored");
    restore.catalogue = std::move(reading.catalogue);
    if (arguments->run && !catalogue_knows_run(restore.catalogue, *arguments->run))
        return refuse("the backup in " + std::string(folder) + " knows no run " +
                                           std::string(*arguments->run) + ": nothing was restored");
    std::optional<std::set<AppId_t>> apps = chosen_apps(restore.catalogue, arguments->apps, folder);
    if (!apps)
        return 1;
    // A preview is told too, so that the restore it shows does not fail later.
    if (std::optional<RunningClient> client = running_steam_client()) {
        std::string running = "the Steam client is running (process " + std::to_string(client->process) +
                              ", named by " + client->named_by + "): close it, then restore";
        if (!arguments->dry_run)
            return refuse(running + "; nothing was restored");
        write_message("note: %s\n", running.c_str());
    }
    restore.versions = start_version_keeping(0, run_start);
    restore.run_name = name_run_after_catalogue(restore.backup, restore.catalogue, restore.versions);
    if (!plan_restore(restore, *apps))
        return 1;
    for (AppPlan& plan : restore.apps)
        look_at_places(restore, plan);
    print_plan(restore);
    if (arguments->dry_run) {
        print_runs_holding_versions(restore, *apps);
        finish_standard_output();
        note_files_left_alone(restore);
        return restore.files_not_restored == 0 && library_warnings == 0 ? 0 : 1;
    }
    finish_standard_output();
    note_files_left_alone(restore);
    // Another run into the backup would rewrite the catalogue that the
    // restore adds to. The lock is taken once every refusal has had its
    // chance, so that a refused restore writes nothing, not even the lock's
    // file; the catalogue planned from must then still be the one there.
    FolderLock lock;
    if (std::error_code lock_error = lock_backup_folder(restore.backup, folder, lock))
        return refuse("cannot lock the backup folder " + std::string(folder) + ": " + lock_error.message());
    if (read_catalogue_file(restore.backup).text != catalogue.text)
        return refuse("the backup in " + std::string(folder) +
                      " changed while the restore was planned: nothing was restored; run it again");
    return apply_restore(restore);
}
