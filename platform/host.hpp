// Operating-system services the tool uses. Every path is UTF-8 on every host.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/steam_client.hpp"

// The host's own folder separator: what the path builder writes between
// folders and what joins the per-game folder to a file's name.
#ifdef _WIN32
inline constexpr char HOST_SEPARATOR = '\\';
#else
inline constexpr char HOST_SEPARATOR = '/';
#endif

// UTF-8 text as a path of this host, and back: every name the tool handles
// passes through these, so that no host code page mangles it.
std::filesystem::path host_path(std::string_view utf8);
std::string utf8_text(const std::filesystem::path& path);

// Sets SteamAppId and then SteamGameId to the ID in decimal. Costs no memory
// per call, so a walk over millions of IDs stays flat.
void set_app_environment(AppId_t app_id);

// Outcome ignored: a failure leaves the working directory as it was.
void change_directory(const char* folder);

// Creates the folder and any missing parents; false when it still is no folder.
bool make_folder_path(const char* folder);

// Creates one folder level; the outcome is ignored (it shows when a file below
// it is opened).
void make_folder(const char* folder);

// Standard output then carries bytes untranslated, and a closed pipe becomes a
// write error rather than a signal.
void prepare_standard_streams();

// Ends the process when anything written to standard output so far failed.
void check_standard_output();

// Flushes standard output; ends the process when that fails.
void finish_standard_output();

// "\nError: " and the text of the current error number on standard error,
// then exit status 1. Removes the staging file of an unfinished copy first.
[[noreturn]] void fatal_error();

// A file written beside its destination and moved over it only when complete,
// so that a failed copy never destroys or cuts short what was there.
struct StagedFile {
    int descriptor = -1;
    std::string staging_path;
    std::string destination;
};

// Opens a new file in the destination's folder, seen by no one under the
// destination's name until it is committed, with the permissions of the
// destination when it exists. False, with the error number an open of the
// destination for writing would give, when the destination names a folder,
// is not writable, or the file cannot be created.
bool open_staged_file(const char* destination, StagedFile& file);

// Writes all the bytes; false (with the error number set) when any of them
// could not be written.
bool write_staged_file(StagedFile& file, const char* bytes, std::size_t size);

// Moves the file over its destination and closes it. False (with the error
// number set) when the close or the move fails; the destination is then as it
// was and the staging file is gone.
bool commit_staged_file(StagedFile& file);

// Closes and removes the staging file, leaving the destination as it was.
void discard_staged_file(StagedFile& file);

// Removes the staging file of a copy that is still open; fatal_error calls it.
void remove_unfinished_staged_file();
