#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "client/steam_client.hpp"
#include "driver/app_id_walk.hpp"
#include "driver/run_loop.hpp"
#include "driver/run_report.hpp"
#include "driver/account_report.hpp"
#include "driver/restore_run.hpp"
#include "driver/verify.hpp"
#include "export/version_names.hpp"
#include "platform/ascii.hpp"
#include "platform/folder_lock.hpp"
#include "platform/host.hpp"

namespace {

constexpr const char* USAGE =
    "\nUsage: %s <appID*> [folder]\n\nUse appID equal to \"\" or ALL to list all the lobbies of the "
    "installed games\nUse appID with a FROM-TO to scan all the id in that range\nYou can also use "
    "the comma as separator\nExample: 1-100,120,480\n\nIf folder is specified, all the remote "
    "files will be downloaded there\n\n";

// What --help adds to the usage.
constexpr std::string_view HELP =
    "The folder - writes each file's bytes onto standard output instead, right\n"
    "behind its FILE line. Any other first argument that begins with - means\n"
    "every installed game, as ALL does, except the modes below.\n"
    "\n"
    "Backups:\n"
    "  %s --backup <folder>\n"
    "      every game of the account with cloud files on this machine, installed\n"
    "      or not, each below its folder <ID> - <name>, into the folder, with the\n"
    "      earlier versions of what it replaces and the backup's catalogue\n"
    "      (folder/.nimbex-catalogue), which every run into a folder records\n"
    "  %s --verify <folder>\n"
    "      reads back every copy and earlier version the catalogue lists and\n"
    "      checks its size and SHA-1; writes nothing\n"
    "  %s --restore [--dry-run] <appID*> <folder> [<run>]\n"
    "      puts the saves of the apps (ALL: every app in the backup) back where\n"
    "      Steam keeps them, from the backup in the folder: its latest copies, or\n"
    "      the state it held when the run <run> (a folder of\n"
    "      folder/.nimbex-versions) began; each file it replaces is kept first in\n"
    "      folder/.nimbex-versions/<its own run>, so that restoring that run\n"
    "      undoes it. --dry-run writes nothing: it shows what would be written and\n"
    "      kept, and the runs that hold earlier versions. Steam must not run.\n"
    "\n"
    "Environment:\n"
    "  NIMBEX_STEAM_DIR   the Steam folder to read, and no other\n"
    "  NIMBEX_STEAM_USER  the account to act for: its 64-bit ID or its account name\n"
    "  NIMBEX_KEEP_VERSIONS\n"
    "                     how many earlier versions of each file a backup keeps\n"
    "                     in folder/.nimbex-versions: 0 to 1000, default 10\n"
    "  HOME, XDG_DATA_HOME, XDG_CONFIG_HOME\n"
    "                     on Linux, where the Steam folder is looked for, and the\n"
    "                     folders of saves that games keep outside remote/\n"
    "\n"
    "Exit status:\n"
    "  0  every app was visited, and every cloud file on this machine was listed\n"
    "     (and copied) whole; --verify: every file listed is whole; --restore:\n"
    "     every file put back\n"
    "  1  no arguments, an error, a file not copied whole or not restored, or a\n"
    "     warning; --verify: a file listed is missing or differs\n"
    "  2  --verify: nothing could be checked (no catalogue, a folder or file that\n"
    "     cannot be read)\n"
    "  130  on Windows, an interruption (Ctrl-C, Ctrl-Break, the console's close)\n"
    "\n"
    "nimbex --version prints the version. More in the manual page nimbex(1) and in\n"
    "README.md, which is installed in share/doc/nimbex.\n";

// In static storage, neither on the stack nor allocated: four million bytes
// that every run needs whole, filled once by the bootstrap connection.
AppId_t installed_apps[MAX_INSTALLED_APPS];

// The hook is a plain function that the client library calls with no context
// of the run's, so it reaches the count of the run under way through this
// alone, which HookWarningsCounted sets for the length of a run; outside
// a run a warning is only written.
std::uint64_t* hook_warnings = nullptr;

// The run owns the count; the hook is pointed at it only while it lives.
struct HookWarningsCounted {
    explicit HookWarningsCounted(std::uint64_t& count) { hook_warnings = &count; }
    ~HookWarningsCounted() { hook_warnings = nullptr; }
    HookWarningsCounted(const HookWarningsCounted&) = delete;
    HookWarningsCounted& operator=(const HookWarningsCounted&) = delete;
};

void print_banner()
{
    std::fprintf(stderr,
                 "\nnimbex %s\n"
                 "lists and copies out the cloud files of your Steam games\n"
                 "\n",
                 NIMBEX_VERSION);
}

const char* program_name(int argc, char** argv)
{
    return argc > 0 && argv[0] ? argv[0] : "nimbex";
}

// Each alone on the command line, so that a first argument that begins with
// '-' still means every installed app wherever it is not one of these alone.
bool print_help_or_version(int argc, char** argv)
{
    if (argc != 2)
        return false;
    std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
        const char* program = program_name(argc, argv);
        print_output(USAGE, program);
        std::string help(HELP);
        for (std::size_t at = 0; (at = help.find("%s", at)) != std::string::npos; at += std::strlen(program))
            help.replace(at, 2, program);
        print_output_text(help);
    } else if (argument == "--version" || argument == "-V") {
        print_output("nimbex %s\n", NIMBEX_VERSION);
    } else {
        return false;
    }
    finish_standard_output();
    return true;
}

// Fills the table of apps to visit in the bootstrap connection: the installed
// apps, or for a backup every app with cloud files.
void read_apps_to_visit(AppIdCursor& cursor, bool backup)
{
    finish_bootstrap(cursor, backup ? SteamAppList()->GetAppsWithCloudFiles(installed_apps, MAX_INSTALLED_APPS)
                                    : SteamAppList()->GetInstalledApps(installed_apps, MAX_INSTALLED_APPS));
}

// Copies into a folder that could not be had would land among the files of
// the starting directory, so the run ends first. An empty folder is the
// directory the run started in. The folder is the run's alone until it ends:
// two runs into one would each take the other's copies for earlier files.
bool open_output_destination(const char* folder, Destination& destination, FolderLock& lock)
{
    if (std::strcmp(folder, "-") == 0) {
        destination.kind = DestinationKind::standard_output;
        return true;
    }
    destination.kind = DestinationKind::folder;
    std::error_code error = open_output_folder(*folder == '\0' ? "." : folder, destination.folder.output);
    if (!error)
        error = lock_backup_folder(destination.folder.output, *folder == '\0' ? "." : folder, lock);
    if (!error)
        return true;
    std::fprintf(stderr, "\nError: cannot use the output folder %s: %s\n", folder, error.message().c_str());
    finish_standard_output();
    return false;
}

// A setting that cannot be used ends the run before anything is written, so
// that no backup goes without the versions its user asked for.
std::optional<int> read_kept_versions()
{
    const char* text = environment_text("NIMBEX_KEEP_VERSIONS");
    std::optional<int> kept = kept_versions_setting(text);
    if (!kept) {
        std::fprintf(stderr, "\nError: NIMBEX_KEEP_VERSIONS is %s: it must be a number from 0 to %d\n", text,
                     MOST_KEPT_VERSIONS);
        finish_standard_output();
    }
    return kept;
}

void flush_or_end(const FolderExport& folder, const char* what)
{
    if (std::error_code error = flush_output_folder(folder.output)) {
        write_message("\nError: %s could not be put on the disk", what);
        fatal_error(error);
    }
}

// The catalogue is written only once the copies it records are on the disk,
// so that it never names a copy that a crash could take back.
void put_backup_on_disk(FolderExport& folder)
{
    flush_or_end(folder, "the copies");
    if (std::error_code error = finish_catalogue_recording(folder.output, folder.versions, folder.catalogue)) {
        write_message("\nError: the catalogue could not be written");
        fatal_error(error);
    }
    if (folder.catalogue.written)
        flush_or_end(folder, "the catalogue");
}

// A mode word's arguments are exactly its folder, which for a backup is no
// stream.
bool mode_arguments_fit(int argc, char** argv)
{
    if (argc == 3 && (std::string_view(argv[1]) != "--backup" || std::string_view(argv[2]) != "-"))
        return true;
    std::fprintf(stderr, "\nError: %s takes one folder: %s %s <folder>\n", argv[1], program_name(argc, argv),
                 argv[1]);
    finish_standard_output();
    return false;
}

int run(int argc, char** argv)
{
    // Not time(), whose coarse clock can still show the second before.
    std::int64_t run_start = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    prepare_standard_streams();
    install_interruption_handlers();
    std::uint64_t platform_warnings = 0;
    HookWarningsCounted counted(platform_warnings);
    print_banner();
    if (argc < 2) {
        print_output(USAGE, program_name(argc, argv));
        finish_standard_output();
        return 1;
    }
    if (print_help_or_version(argc, argv))
        return 0;
    std::string_view first = argv[1];
    if (first == RESTORE_MODE)
        return run_restore(argc, argv, run_start);
    if (first == "--verify")
        return mode_arguments_fit(argc, argv) ? verify_backup(argv[2]) : VERIFY_COULD_NOT_CHECK;
    bool backup = first == "--backup";
    if (backup && !mode_arguments_fit(argc, argv))
        return 1;
    std::optional<int> kept_versions = read_kept_versions();
    if (!kept_versions)
        return 1;
    const char* output_folder = argc > 2 ? argv[2] : nullptr;
    Destination destination;
    FolderLock lock;
    if (output_folder && !open_output_destination(output_folder, destination, lock))
        return 1;
    // Versions are kept only in a folder.
    destination.folder.versions = start_version_keeping(
        destination.kind == DestinationKind::folder ? *kept_versions : 0, run_start);
    if (destination.kind == DestinationKind::folder &&
        !start_catalogue_recording(destination.folder.output, output_folder, destination.folder.versions,
                                   destination.folder.catalogue)) {
        finish_standard_output();
        return 1;
    }

    RunMode mode = backup ? RunMode::installed : choose_run_mode(argv[1]);
    AppIdCursor cursor =
        mode == RunMode::installed ? start_installed_walk(installed_apps) : start_listed_walk(argv[1]);
    bool account_reported = false;
    RunReport report = start_run_report(output_folder);
    report.copies.after_file = [&report] { update_progress(report); };
    AppId_t app_id;
    while (next_app_id(cursor, app_id)) {
        set_app_environment(app_id);
        if (!SteamAPI_Init()) {
            clear_status_line();
            print_output("\nError: Steam is not running\n");
            finish_standard_output();
            return 1;
        }
        SteamClient()->SetWarningMessageHook(warning_hook);
        if (!account_reported) {
            account_reported = true;
            print_account_identity();
        }
        if (is_bootstrap_pending(cursor)) {
            read_apps_to_visit(cursor, backup);
            report.apps_to_visit = installed_apps_to_visit(cursor);
        } else {
            start_app_report(report, app_id);
            export_cloud_files(app_id, mode, destination, report.copies);
        }
        SteamAPI_Shutdown();
        end_app_output();
        check_standard_output();
    }
    if (destination.kind == DestinationKind::folder)
        put_backup_on_disk(destination.folder);
    finish_standard_output();
    finish_run_report(report, platform_warnings);
    return report.copies.files_not_copied == 0 && platform_warnings == 0 ? 0 : 1;
}

}  // namespace

RunMode choose_run_mode(const char* first_argument)
{
    bool installed = first_argument[0] == '\0' || first_argument[0] == '-' ||
                     equals_ignoring_case(first_argument, "ALL");
    return installed ? RunMode::installed : RunMode::listed;
}

std::optional<int> kept_versions_setting(const char* text)
{
    if (!text || *text == '\0')
        return DEFAULT_KEPT_VERSIONS;
    int kept = -1;
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, kept);
    // from_chars takes a '-', which would let "-0" through.
    if (*text < '0' || *text > '9' || error != std::errc() || stop != end || kept > MOST_KEPT_VERSIONS)
        return std::nullopt;
    return kept;
}

void warning_hook(int severity, const char* text)
{
    if (severity >= SEVERITY_WARNING && hook_warnings)
        ++*hook_warnings;
    write_message("%s\n", text ? text : "");
}

int run_nimbex(int argc, char** argv)
{
    // The client library can run out of memory in any call, as when a data
    // file is huge; that ends the run as every failed allocation does.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_error(std::make_error_code(std::errc::not_enough_memory));
    }
}
