// One run at a time writes a backup folder: a run that writes one holds the
// lock on a file at its top (LOCK_FILE_NAME) for as long as it runs, and
// any other run into the same folder waits for it. A run that only reads
// the folder holds the lock's reading form, which waits for a writing run
// and bars one, but lets other reading runs read beside it. The system lets
// go of the lock when the process ends, however it ends, so that a killed
// run never blocks the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/host.hpp"
#include "platform/own_names.hpp"

// The lock held for this process until its owner goes.
struct FolderLock {
    FileDescriptor file;
};

// Takes the lock of the backup folder, which is open already: when another
// run holds it, first says once on standard error that this run waits for
// it, naming the folder as shown_name gives it and the other run's process
// when its lock file names one. A folder that this process may only read is
// locked through a lock file that is there already. The error when the lock
// file can be neither made nor opened, or cannot be locked; a link, a folder
// or anything else but a regular file at its name is never opened for it
// (too_many_symbolic_link_levels, is_a_directory, not_supported).
std::error_code lock_backup_folder(const OutputFolder& folder, const char* shown_name, FolderLock& lock);

// Takes the reading form of the lock, waiting and saying so as
// lock_backup_folder does when a writing run holds it, and writes nothing:
// the lock file is opened for reading alone, and one that is not there is
// not made, as no run has written the folder under its lock; lock is left
// without a file then. The errors are lock_backup_folder's.
std::error_code lock_backup_folder_for_reading(const OutputFolder& folder, const char* shown_name,
                                               FolderLock& lock);

// The process ID that a lock file's text names: decimal digits, with no
// leading zero, and a line end or nothing behind them.
std::optional<std::uint64_t> lock_holder_of(std::string_view text);

// The calls of each host below (folder_lock_posix.cpp, folder_lock_windows.cpp).

// Opens (or makes) the lock file in the folder for reading and writing, or
// for reading alone where the folder lets this process make nothing: a
// descriptor, or -1 with why in error.
int open_lock_file(const OutputFolder& folder, std::error_code& error);

// Opens the lock file in the folder for reading alone, making none: a
// descriptor, or -1 with why in error (no_such_file_or_directory when there
// is none).
int open_lock_file_for_reading(const OutputFolder& folder, std::error_code& error);

// Exclusive for a run that writes the folder, shared for one that reads it.
enum class LockForm { writing, reading };

// Takes the lock in its form on the open lock file: at once when no other
// process holds it in a form that bars this one (taken is false when one
// does), or once it lets go when wait is true.
std::error_code take_file_lock(int descriptor, LockForm form, bool wait, bool& taken);

// Makes the file's text this process's ID and a line end.
std::error_code write_lock_holder(int descriptor);
