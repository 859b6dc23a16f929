#include <charconv>
#include <string>

#include "platform/folder_lock.hpp"

namespace {

// More than the longest process ID and its line end, so that a longer text
// shows as one that names no process.
constexpr std::size_t LONGEST_HOLDER_TEXT = 24;

std::optional<std::uint64_t> read_lock_holder(int descriptor)
{
    char text[LONGEST_HOLDER_TEXT];
    std::error_code error;
    std::optional<std::size_t> read = read_fully_at(descriptor, text, sizeof text, 0, error);
    if (!read)
        return std::nullopt;
    return lock_holder_of(std::string_view(text, *read));
}

// The holder may have taken the lock and not yet written its ID: the
// message then names no process rather than one that ran before it.
void say_this_run_waits(int descriptor, const char* shown_name)
{
    std::optional<std::uint64_t> holder = read_lock_holder(descriptor);
    std::string process = holder ? " (process " + std::to_string(*holder) + ')' : std::string();
    write_message("nimbex: waiting for another nimbex run into %s%s\n", shown_name, process.c_str());
}

}  // namespace

std::optional<std::uint64_t> lock_holder_of(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::uint64_t process = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), process);
    if (text.empty() || text[0] < '1' || text[0] > '9' || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return process;
}

namespace {

std::error_code take_folder_lock(FileDescriptor file, LockForm form, const char* shown_name, FolderLock& lock)
{
    bool taken = false;
    std::error_code error = take_file_lock(file.get(), form, false, taken);
    if (error)
        return error;
    if (!taken) {
        say_this_run_waits(file.get(), shown_name);
        if ((error = take_file_lock(file.get(), form, true, taken)))
            return error;
    }
    lock.file = std::move(file);
    return std::error_code();
}

}  // namespace

std::error_code lock_backup_folder(const OutputFolder& folder, const char* shown_name, FolderLock& lock)
{
    std::error_code error;
    FileDescriptor file(open_lock_file(folder, error));
    if (!file.is_open())
        return error;
    if ((error = take_folder_lock(std::move(file), LockForm::writing, shown_name, lock)))
        return error;
    // The ID only tells a waiting run whom it waits for: a folder opened for
    // reading alone, or a disk too full for a few bytes, holds the lock
    // without it, and the disk's own failure shows at the first copy.
    (void)write_lock_holder(lock.file.get());
    return std::error_code();
}

std::error_code lock_backup_folder_for_reading(const OutputFolder& folder, const char* shown_name,
                                               FolderLock& lock)
{
    std::error_code error;
    FileDescriptor file(open_lock_file_for_reading(folder, error));
    if (!file.is_open())
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    return take_folder_lock(std::move(file), LockForm::reading, shown_name, lock);
}
