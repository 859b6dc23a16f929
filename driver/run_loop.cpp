#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "driver/app_id_walk.hpp"
#include "driver/run_loop.hpp"
#include "driver/run_report.hpp"
#include "driver/account_report.hpp"
#include "driver/restore_run.hpp"
#include "export/version_names.hpp"
#include "platform/ascii.hpp"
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
    "every installed game, as ALL does.\n"
    "\n"
    "nimbex --restore [--dry-run] <appID*> <folder> [<run>] puts the saves of the\n"
    "apps (ALL: every app in the backup) back where Steam keeps them, from the\n"
    "backup in folder: its latest copies, or the state it held when the run\n"
    "named <run> (a folder of folder/.nimbex-versions) began. Each file it\n"
    "replaces is kept first in folder/.nimbex-versions/<its own run>, so that\n"
    "restoring that run undoes it. --dry-run writes nothing: it shows what would\n"
    "be written and kept, and the runs that hold earlier versions. Steam must\n"
    "not be running.\n"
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
    "     (and copied) whole\n"
    "  1  no arguments, an error, a file not copied whole or not restored, or a\n"
    "     warning\n"
    "\n"
    "nimbex --version prints the version. More in the manual page nimbex(1) and in\n"
    "README.md, which is installed in share/doc/nimbex.\n";

// Static, not on the stack: four million bytes.
AppId_t installed_apps[MAX_INSTALLED_APPS];

// The hook is a plain function that the client library calls with no context
// of the run's, so what it has seen is kept here, for the run to end by and
// for its summary.
unsigned warnings_this_run = 0;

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
        print_output(USAGE, program_name(argc, argv));
        print_output_text(HELP);
    } else if (argument == "--version" || argument == "-V") {
        print_output("nimbex %s\n", NIMBEX_VERSION);
    } else {
        return false;
    }
    finish_standard_output();
    return true;
}

// Fills the installed-app table in the bootstrap connection.
void read_installed_apps(AppIdCursor& cursor)
{
    uint32 count = SteamAppList()->GetInstalledApps(installed_apps, MAX_INSTALLED_APPS);
    cursor.installed_remaining = std::min(count, MAX_INSTALLED_APPS);
    cursor.bootstrap_pending = false;
}

// Copies into a folder that could not be had would land among the files of
// the starting directory, so the run ends first. An empty folder is the
// directory the run started in.
bool open_destination(const char* folder, Destination& destination)
{
    if (std::strcmp(folder, "-") == 0) {
        destination.kind = DestinationKind::standard_output;
        return true;
    }
    destination.kind = DestinationKind::folder;
    std::error_code error = open_output_folder(*folder == '\0' ? "." : folder, destination.folder);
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

int run(int argc, char** argv)
{
    // Not time(), whose coarse clock can still show the second before.
    std::int64_t run_start = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    prepare_standard_streams();
    remove_staging_file_on_interruption();
    warnings_this_run = 0;
    print_banner();
    if (argc < 2) {
        print_output(USAGE, program_name(argc, argv));
        finish_standard_output();
        return 1;
    }
    if (print_help_or_version(argc, argv))
        return 0;
    if (std::strcmp(argv[1], RESTORE_MODE) == 0)
        return run_restore(argc, argv, run_start);
    std::optional<int> kept_versions = read_kept_versions();
    if (!kept_versions)
        return 1;
    const char* output_folder = argc > 2 ? argv[2] : nullptr;
    Destination destination;
    if (output_folder && !open_destination(output_folder, destination))
        return 1;
    // Versions are kept only in a folder.
    VersionKeeping versions = start_version_keeping(
        destination.kind == DestinationKind::folder ? *kept_versions : 0, run_start);

    RunMode mode = choose_run_mode(argv[1]);
    AppIdCursor cursor =
        mode == RunMode::installed ? installed_app_ids(installed_apps) : listed_app_ids(argv[1]);
    bool account_reported = false;
    RunReport report = start_run_report(output_folder);
    report.copies.after_file = [&report] { update_progress(report); };
    CommittedCopies committed;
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
        if (cursor.bootstrap_pending) {
            read_installed_apps(cursor);
            report.apps_to_visit = cursor.installed_remaining;
        } else {
            start_app_report(report, app_id);
            export_cloud_files(app_id, mode, destination, committed, versions, report.copies);
        }
        SteamAPI_Shutdown();
        end_app_output();
        check_standard_output();
    }
    if (destination.kind == DestinationKind::folder) {
        if (std::error_code error = flush_output_folder(destination.folder)) {
            write_message("\nError: the copies could not be put on the disk");
            fatal_error(error);
        }
    }
    finish_standard_output();
    std::uint64_t warnings = warnings_this_run + report.copies.warnings;
    finish_run_report(report, warnings);
    return report.copies.files_not_copied == 0 && warnings == 0 ? 0 : 1;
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
    if (severity >= SEVERITY_WARNING)
        ++warnings_this_run;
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
