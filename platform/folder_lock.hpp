// One run at a time per backup folder: a run that writes or reads one holds
// the lock on a file at its top (LOCK_FILE_NAME) for as long as it runs, and
// another run into the same folder waits for it. The system lets go of the
// lock when the process ends, however it ends, so that a killed run never
// blocks the next.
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

// The process ID that a lock file's text names: decimal digits, with no
// leading zero, and a line end or nothing behind them.
std::optional<std::uint64_t> lock_holder_of(std::string_view text);

// The calls of each host below (folder_lock_posix.cpp, folder_lock_windows.cpp).

// Opens (or makes) the lock file in the folder for reading and writing, or
// for reading alone where the folder lets this process make nothing: a
// descriptor, or -1 with why in error.
int open_lock_file(const OutputFolder& folder, std::error_code& error);

// Takes the lock on the open lock file: at once when no other process holds
// it (taken is false when one does), or once it lets go when wait is true.
std::error_code take_file_lock(int descriptor, bool wait, bool& taken);

// Makes the file's text this process's ID and a line end.
std::error_code write_lock_holder(int descriptor);
