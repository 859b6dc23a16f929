/*
 * Checks a backup folder against its catalogue and reports what deviates on standard error.
 * verify_backup opens and locks the folder, loads the catalogue, reads back each listed file and
 * last walks the folder for files that no entry names. One VerifyTally passes through these steps,
 * gathers the faults and decides both the summary and the exit status. The progress line takes the
 * total from that tally through a pointer and keeps its own counts of what is done. A failure
 * before the first file is read ends the check early, without a summary.
 */
#include <algorithm>
#include <set>

#include "driver/run_report.hpp"
#include "driver/verify.hpp"
#include "export/backup_files.hpp"
#include "export/catalogue.hpp"
#include "platform/folder_lock.hpp"
#include "platform/host.hpp"

namespace {

// Where the check stands, for its progress line.
struct VerifyProgress {
    // Points to the caller's tally, which must outlive the progress; its files count is the total
    // shown.
    const VerifyTally* tally = nullptr;
    std::uint64_t files_done = 0;
    // Bytes really read, so this can end above or below the catalogue's total when sizes differ.
    std::uint64_t bytes_done = 0;
    bool shown = false;
    ReportClock::time_point next{};
};

void update_progress(VerifyProgress& progress)
{
    if (!progress_due(progress.shown, progress.next, ReportClock::now()))
        return;
    int columns = status_line_columns(false);
    if (columns <= 1)
        return;
    std::string text = "nimbex: " + std::to_string(progress.files_done) + " of " +
                       counted(progress.tally->files, "file") + ", " + byte_count_text(progress.bytes_done) +
                       " verified";
    if (text.size() >= static_cast<std::size_t>(columns))
        text.resize(static_cast<std::size_t>(columns) - 1);
    show_status_line(text);
}

// Below the folder as the user named it, with the host's separators; a name
// with a line break or another control in it shown escaped, so that each
// message stays one line.
std::string shown_path(const std::string& folder, const std::string& location)
{
    std::string shown = folder;
    if (!shown.empty() && shown.back() != '/' && shown.back() != HOST_SEPARATOR)
        shown += HOST_SEPARATOR;
    // Only the part below the folder is escaped, the folder itself stands as given. A '%' is
    // escaped as well, so a file named "a%b" is shown as "a%25b".
    std::string path = escape_catalogue_field(location);
    std::replace(path.begin(), path.end(), '/', HOST_SEPARATOR);
    return shown + path;
}

// Each entry adds at most one fault to the tally. The size is compared first and the SHA-1 only
// when the sizes agree, so a truncated file is reported by its size alone.
void check_entry(const OutputFolder& backup, const std::string& folder, const CatalogueEntry& entry,
                 VerifyTally& tally, VerifyProgress& progress)
{
    std::string location = entry_location(entry);
    // Called for each chunk, so that the line keeps moving while one large file is read.
    BackupFile found = read_backup_file(backup, location, [&progress](std::size_t bytes) {
        progress.bytes_done += bytes;
        update_progress(progress);
    });
    std::string shown = shown_path(folder, location);
    switch (found.found) {
    case FoundFile::missing:
        ++tally.missing;
        write_message("%s: missing\n", shown.c_str());
        break;
    case FoundFile::not_a_file:
        // Something does stand at the path or on the way to it, so this counts as differing and
        // not as missing.
        ++tally.differing;
        write_message("%s: differs: it is no regular file\n", shown.c_str());
        break;
    case FoundFile::unreadable:
        ++tally.unreadable;
        write_message("%s: cannot be read: %s\n", shown.c_str(), found.error.message().c_str());
        break;
    case FoundFile::regular:
        if (found.size != entry.size) {
            ++tally.differing;
            write_message("%s: differs: %llu bytes, the catalogue says %llu\n", shown.c_str(),
                          static_cast<unsigned long long>(found.size), static_cast<unsigned long long>(entry.size));
        } else if (found.sha1 != entry.sha1) {
            ++tally.differing;
            write_message("%s: differs: SHA-1 %s, the catalogue says %s\n", shown.c_str(),
                          sha1_hex(found.sha1).c_str(), sha1_hex(entry.sha1).c_str());
        }
        break;
    }
    // Counted whatever the outcome, so that the count reaches the total after the last entry.
    ++progress.files_done;
    update_progress(progress);
}

// The tool's own files are not the backup's: its catalogue and its lock file
// at the top, and the staging files of runs under way or killed.
void note_unlisted_files(const OutputFolder& backup, const std::string& folder, const Catalogue& catalogue,
                         VerifyTally& tally)
{
    // Locations and not paths, so that kept versions are known by where they lie in the versions
    // folder.
    std::set<std::string> listed;
    for (const CatalogueEntry& entry : catalogue.files)
        listed.insert(entry_location(entry));
    BackupListing listing =
        list_backup_files(backup, "", [](std::string_view name) {
            // Applied at the top level only: a file of the same name deeper down is still noted.
            return name == CATALOGUE_NAME || name == LOCK_FILE_NAME;
        });
    std::vector<std::string> unlisted;
    // Links and other odd things count as unlisted too, unless an entry names their path;
    // check_entry has then already reported them.
    for (std::vector<std::string>* found : {&listing.files, &listing.others})
        for (std::string& path : *found) {
            // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken
            // as the name.
            std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
            if (!listed.contains(path) && !is_staging_file_name(name))
                unlisted.push_back(std::move(path));
        }
    // What lies below such a folder stays unknown, so it counts as unreadable and keeps the exit
    // status from being 0.
    for (const std::string& path : listing.unread) {
        ++tally.unreadable;
        write_message("%s: cannot be listed\n", shown_path(folder, path).c_str());
    }
    if (unlisted.empty())
        return;
    // Sorted because the paths come from two lists in the order of the walk.
    std::sort(unlisted.begin(), unlisted.end());
    tally.unlisted = unlisted.size();
    std::string names;
    for (const std::string& path : unlisted)
        names += (names.empty() ? "" : ", ") + shown_path(folder, path);
    write_message("note: not in the catalogue: %s\n", names.c_str());
}

// The format must take exactly two strings, in the order of the parameters. Used only before the
// files are checked, when there is no tally to sum up.
int could_not_check(const char* format, const std::string& folder, const std::string& why)
{
    write_message(format, folder.c_str(), why.c_str());
    finish_standard_output();
    return VERIFY_COULD_NOT_CHECK;
}

std::string shown_catalogue(const std::string& folder)
{
    return shown_path(folder, std::string(CATALOGUE_NAME));
}

}  // namespace

int verify_backup(const char* folder_text)
{
    // An empty argument means the current folder.
    std::string folder = *folder_text == '\0' ? "." : folder_text;
    std::error_code error;
    OutputFolder backup;
    backup.descriptor = FileDescriptor(open_folder(host_path(folder), error));
    if (!backup.is_open())
        return could_not_check("\nError: cannot open the backup folder %s: %s\n", folder, error.message());
    // A run writing the backup would change it under the reading: its
    // catalogue too, which it replaces at its end. The reading form writes
    // nothing, so that a backup on media this user may only read is checked.
    FolderLock lock;
    if ((error = lock_backup_folder_for_reading(backup, folder.c_str(), lock)))
        return could_not_check("\nError: cannot use the backup folder %s: %s\n", folder, error.message());
    CatalogueFile file = read_catalogue_file(backup);
    if (file.found == CatalogueFound::absent)
        return could_not_check("\nError: %s holds no catalogue (%s): no nimbex backup, or one made before "
                               "nimbex kept one, which its next backup makes\n",
                               folder, std::string(CATALOGUE_NAME));
    if (file.found == CatalogueFound::unreadable)
        return could_not_check("\nError: cannot read the catalogue %s: %s\n", shown_catalogue(folder),
                               file.error.message());
    // One bad line rejects the whole catalogue. Its entries up to that line are there, but
    // checking those alone would report the files of the later lines as unlisted.
    if (file.reading.fault)
        return could_not_check("\nError: the catalogue %s cannot be used: %s\n", shown_catalogue(folder),
                               "line " + std::to_string(file.reading.fault->line) + ": " + file.reading.fault->what);

    const Catalogue& catalogue = file.reading.catalogue;
    VerifyTally tally;
    // The totals are complete before the first file is read, as the progress line shows the number
    // of files from the start.
    tally.files = catalogue.files.size();
    for (const CatalogueEntry& entry : catalogue.files)
        tally.bytes += entry.size;
    VerifyProgress progress{&tally, 0, 0, status_line_columns(false) > 0, {}};
    for (const CatalogueEntry& entry : catalogue.files)
        check_entry(backup, folder, entry, tally, progress);
    note_unlisted_files(backup, folder, catalogue, tally);
    clear_status_line();
    write_message("%s\n", verify_summary(tally, folder).c_str());
    finish_standard_output();
    // A missing or differing file outweighs an unreadable one: 1 missing and 2 unreadable return
    // VERIFY_DIFFERS. Unlisted files are noted but leave the status as it is.
    if (tally.missing > 0 || tally.differing > 0)
        return VERIFY_DIFFERS;
    return tally.unreadable > 0 ? VERIFY_COULD_NOT_CHECK : 0;
}

std::string verify_summary(const VerifyTally& tally, const std::string& folder)
{
    std::string text = "nimbex: " + counted(tally.files, "file") + ", " + byte_count_text(tally.bytes) +
                       " verified in " + folder + ": ";
    std::string faults;
    // Counts of 0 are left out, so 1 missing and 2 differing give "1 missing, 2 differ".
    auto add = [&faults](std::uint64_t count, const std::string& what) {
        if (count > 0)
            faults += (faults.empty() ? "" : ", ") + std::to_string(count) + ' ' + what;
    };
    add(tally.missing, "missing");
    add(tally.differing, tally.differing == 1 ? "differs" : "differ");
    add(tally.unreadable, "cannot be read");
    // Unlisted files are no fault, so the text can read "all whole; 2 files not in the catalogue".
    text += faults.empty() ? "all whole" : faults;
    if (tally.unlisted > 0)
        text += "; " + counted(tally.unlisted, "file") + " not in the catalogue";
    return text;
}
