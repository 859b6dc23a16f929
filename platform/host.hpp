// The operating-system services the tool writes its output through. Every
// path is UTF-8 on every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host_paths.hpp"
#include "platform/host_reads.hpp"
#include "client/steam_types.hpp"

#ifdef _WIN32
// The wide command line as UTF-8 texts, in storage that lasts the process:
// the narrow one is in the ANSI code page, which cannot hold every name.
char** utf8_arguments(int argc, wchar_t** argv);
#endif

// Sets SteamAppId and then SteamGameId to the ID in decimal, in the process's
// environment (on Windows not in the C runtime's copy, which getenv reads).
// Costs no memory per call, so a walk over millions of IDs stays flat.
void set_app_environment(AppId_t app_id);

// A folder of the output held open: the output folder itself, and each folder
// below it, opened from the one above it. Copies are made relative to it, so
// that no working directory and no path of the output folder is needed, and
// no link below the output folder is ever followed.
struct OutputFolder {
    FileDescriptor descriptor;
    bool is_open() const { return descriptor.is_open(); }
};

// Opens the output folder that the user named, as the host reads any path
// (links are followed, and a relative path is taken from the working
// directory), and makes it and its missing parents first. The error is what
// stops it from being used: ENOTDIR when something that is no folder stands
// in its place.
std::error_code open_output_folder(const char* path, OutputFolder& folder);

// Whether a component of an output path is stored as the file of that name:
// on Windows as store_name makes it and in any letter case, as Windows finds
// it; elsewhere byte for byte.
bool is_stored_as(std::string_view component, std::string_view name);

// Makes the folder of that name in the parent unless it is there, and opens
// it without following a link: std::errc::too_many_symbolic_link_levels when
// a link (on Windows a reparse point of any kind) stands there. On Windows
// the name is stored as Windows can store it and read it back alike (see
// host_windows_names.hpp).
std::error_code open_folder_below(const OutputFolder& parent, std::string_view name, OutputFolder& folder);

// Puts every copy written below the output folder on the disk, as a run that
// ends well promises; the error when the host reports that it could not.
std::error_code flush_output_folder(const OutputFolder& folder);

// Puts the held folder's own entries (a file just moved into it) on the
// disk, for a file that must not be lost once the next step is taken. Windows'
// file systems journal them, and it needs nothing here.
std::error_code sync_held_folder(const OutputFolder& folder);

// Tells the host that this many more bytes were written to copies below the
// output folder. Where the host flushes the whole folder (Linux), each batch
// of them is then put on the disk beside the run, so that the flush waits
// only for the last; a failure shows at the flush. Windows flushes each copy
// of its own accord and needs no telling.
void note_bytes_written(const OutputFolder& folder, std::size_t bytes);

// Standard output then carries bytes untranslated, and a closed pipe becomes a
// write error rather than a signal. It is fully buffered wherever it leads
// except to a terminal, where the C library sends each line; on Windows
// always, as its C library would send a console each printf by a write call
// of its own.
void prepare_standard_streams();

// printf onto standard output, formatted whole first and handed to the
// stream in one piece. MinGW's printf passes the stream each character on
// its own: Windows' C runtime then sends every one to a console that has no
// buffer, and under Wine every line even with one.
[[gnu::format(printf, 1, 2)]] void print_output(const char* format, ...);

// Text made by the caller, handed to standard output in one piece as
// print_output hands its own: for lines a listing of thousands of files
// builds faster than printf formats them.
void print_output_text(std::string_view text);

// The end of an app's output: on Windows, where standard output leads to a
// console (or another character device), it goes out now, so that a person
// watching sees each app as it is done; elsewhere the C library has sent it.
void end_app_output();

// The most that one write hands the system. A write of a whole large file
// makes the page cache gather large folios for it, which costs far more than
// the writing whenever the system's memory is held by what ran before; the
// system's own copying tools write in chunks of this order and never pay it.
// 64 KiB measured as fast, 256 KiB slower.
constexpr std::size_t WRITE_CHUNK = 128 * 1024;

// The columns of the terminal that standard error writes to, when standard
// output writes to none (a file or a pipe), or is not used at all; 0
// otherwise, and then no status line is to be shown: it would mix with the
// listing on the screen, or reach a file.
int status_line_columns(bool standard_output_used = true);

// Writes the text on standard error in place of the status line shown
// before, if any, and leaves the cursor behind it. The text is one line of
// ASCII that fits in the columns of status_line_columns.
void show_status_line(std::string_view text);

// Blanks the status line shown, if any, and puts the cursor at its start, so
// that whatever standard error carries next stands on a line of its own.
void clear_status_line();

// A message on standard error, after standard output is flushed, so that it
// follows the lines it is about wherever both streams lead, and after the
// status line is cleared.
[[gnu::format(printf, 1, 2)]] void write_message(const char* format, ...);

// The error of a write to a C stream that has just failed, as the host best
// names it: the C library leaves it in the error number.
std::error_code last_write_error();

// Ends the process when anything written to standard output so far failed.
void check_standard_output();

// Flushes standard output; ends the process when that fails.
void finish_standard_output();

// "\nError: " and the text of the error on standard error, then exit status
// 1. Removes the staging file of an unfinished copy first.
[[noreturn]] void fatal_error(std::error_code error);

// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and the
// console's close) then remove the staging file of an unfinished copy before
// they end the run as they would have. A signal that was ignored at the
// start stays ignored.
void install_interruption_handlers();

// A file written beside its destination and moved over it only when
// complete, so that a failed copy never destroys or cuts short what was
// there. Where the host can, it has no name until the commit, and then only
// for the two calls that name it and move it over the destination. One that
// goes unfinished is discarded. It lies in a held folder, which must stay
// open until the file is committed or discarded.
struct StagedFile {
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int descriptor = -1;
    int folder = -1;           // the held folder's descriptor, not owned
    std::string name;          // the destination's name in that folder
    std::string staging_name;  // empty while the file has no name
};

// A name of a file in a held folder, as the export hands it to the calls
// below: one component, which on Windows is stored as Windows can store it
// and read it back alike. A link (on Windows a reparse point) that stands at
// the name is never followed: the calls that would write through it give
// std::errc::too_many_symbolic_link_levels.

// Whether a copy failed for the disk the output folder lies on rather than
// for the file: no space or no inodes, a quota, a file system that is read
// only or failing, or the process out of memory or descriptors. Every later
// copy would meet it too, so it ends the run; any other failure (a name the
// host refuses or too long, a destination locked, not writable or a folder,
// a file too large for it) is the file's own.
bool is_failure_of_the_disk(std::error_code error);

// Opens a new file in the folder, seen by no one under the destination's name
// until it is committed, with the permissions of the destination when it
// exists. The error an open of the destination for writing would give when
// the file cannot be created there, or when the destination names a folder or
// is not writable: where the host can create the file without a name, that
// last shows only at the commit, so that a new file costs no look at its
// destination.
std::error_code open_staged_file(const OutputFolder& folder, std::string_view name, StagedFile& file);

// Writes all the bytes, or gives the error of the write that failed.
std::error_code write_staged_file(StagedFile& file, const char* bytes, std::size_t size);

// Sets the file's modification time to the Unix time, in whole seconds.
std::error_code set_staged_file_time(StagedFile& file, int64 unix_time);

// Puts the file's bytes on the disk before it is committed, for a file whose
// old or new form must stand whole whatever happens to the run.
std::error_code sync_staged_file(StagedFile& file);

// Moves the file over its destination and closes it. The error when the close
// or the move fails, or the destination cannot be replaced (see
// open_staged_file); the destination is then as it was and the staging file
// is gone.
std::error_code commit_staged_file(StagedFile& file);

// Closes and removes the staging file, leaving the destination as it was.
void discard_staged_file(StagedFile& file);

// Removes the staging file that has a name now, if any: fatal_error and the
// interruptions call it, and find its folder and name in storage of the host
// layer's own, which needs no memory and reaches into no copy's state.
void remove_unfinished_staged_file();

// Whether the name is one of a staging file, as open_staged_file makes them.
bool is_staging_file_name(std::string_view name);

// What tells one file from every other on the host, whatever names lead to
// it: its device and inode, or on Windows its volume and file ID.
struct FileIdentity {
    uint64 device = 0;
    uint64 file = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The output path (as open_staged_file takes it) as the host stores it, for
// messages: on Windows each component as its name rules make it (see
// host_windows_names.hpp), '\\' between them; elsewhere the path itself.
std::string stored_output_path(std::string_view path);

// The identity that the staged file has, and keeps once it is committed.
bool staged_file_identity(const StagedFile& file, FileIdentity& identity);

// What stood at a copy's destination when it was looked at: nothing (the
// copy then replaces nothing), a file whose identity the look took, or what
// the look could not learn about.
enum class FoundAtDestination { nothing, file, unknown };

enum class HeldFileKind {
    none,          // nothing of that name
    regular_lone,  // a regular file with no other name
    regular,       // a regular file with other names too
    other,         // a link, a folder, anything else
};

// The one look at a copy's destination: what stands there, which the copy
// decides by what it replaces and whether that is kept as a version, and a
// file left there by an earlier run, to be kept in place when it already
// holds the copy's bytes: replacing a file costs the system many times what
// writing a new one does.
struct EarlierCopy {
    int descriptor = -1;
    int64 time = 0;  // Unix seconds, or INT64_MIN when it is no whole second
    FoundAtDestination found = FoundAtDestination::unknown;
    FileIdentity identity;  // of the file found, whether or not it may be an earlier copy
    HeldFileKind kind = HeldFileKind::other;  // of what was found; other when unknown
    EarlierCopy() = default;
    EarlierCopy(const EarlierCopy&) = delete;
    EarlierCopy& operator=(const EarlierCopy&) = delete;
    ~EarlierCopy();
};

// Looks at the file of that name in the folder, without following a link,
// and opens it when it may be an earlier copy of size bytes: a regular file
// with one link and that size. What cannot be opened (a link, a file that
// cannot be read) is looked at still, for what it is. False when it is no
// earlier copy, or cannot be opened: the copy is then staged.
bool open_earlier_copy(const OutputFolder& folder, std::string_view name, std::size_t size, EarlierCopy& copy);

// Whether the earlier copy holds exactly these bytes from the offset on,
// read through its descriptor.
bool earlier_copy_holds(const EarlierCopy& copy, const char* bytes, std::size_t size, int64 offset);

// Keeps the earlier copy, its modification time made the Unix time (unless
// it is 0 or less: unknown) through its descriptor, and closes it. False
// when the time cannot be set: the copy is then staged.
bool keep_earlier_copy(EarlierCopy& copy, int64 unix_time);

// Closes the earlier copy, which is to be replaced.
void let_go_of_earlier_copy(EarlierCopy& copy);

// Earlier versions of replaced copies are kept by the calls below, on held
// folders of the output and on names of one component in them, stored as
// open_folder_below stores them. A link (on Windows a reparse point of any
// kind) standing at a name is never followed.

// The folder of that name in the held one, only when it is there, or made
// anew (one that is there already is then std::errc::file_exists):
// std::errc::too_many_symbolic_link_levels when a link stands there,
// std::errc::not_a_directory when another file does.
enum class FolderOpening { existing, made_anew };
std::error_code open_held_folder(const OutputFolder& parent, std::string_view name, FolderOpening how,
                                 OutputFolder& folder);

HeldFileKind held_file_kind(const OutputFolder& folder, std::string_view name);

// Gives the file of that name in the one folder the same name in the other,
// as a second link to it: its bytes and its time are the file's own.
std::error_code link_held_file(const OutputFolder& from, std::string_view name, const OutputFolder& into);

// Removes the file of that name when it is a regular file, and the folder of
// that name when it is empty (true when it is gone); anything else stays.
void remove_held_regular_file(const OutputFolder& folder, std::string_view name);
bool remove_held_folder_if_empty(const OutputFolder& parent, std::string_view name);

// The names in the held folder, "." and ".." left out.
std::error_code list_held_folder(const OutputFolder& folder, std::vector<std::string>& names);

// The regular file of that name in the held folder, opened for reading, and
// its version: a descriptor, or -1 with why in error (a link, on Windows a
// reparse point that leads elsewhere, and anything but a regular file are
// refused, unopened or unread). For reading a backup back as it was written.
int open_held_file(const OutputFolder& folder, std::string_view name, FileVersion& version, std::error_code& error);
