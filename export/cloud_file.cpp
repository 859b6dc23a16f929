/*
 * Turns one index of the platform's listing into a described file, a printed line and a verdict on
 * its read. list_cloud_file fills the ListedFile and prints it; is_whole_read later judges the
 * byte count of a read against the size stored there. Failures go through report_not_copied, whose
 * constant false callers return directly.
 */
#include <charconv>
#include <new>

#include "client/steam_client.hpp"
#include "export/cloud_file.hpp"
#include "platform/host.hpp"

namespace {

// Copies between the buffer and the system's page-aligned file pages run
// much faster when the buffer shares that alignment. The block is an ordinary
// one with room to align inside it, so that the allocator hands the same
// memory back from app to app instead of fresh pages.
constexpr std::size_t BUFFER_ALIGNMENT = 4096;

void append_number(std::string& text, int32 number)
{
    // The longest int32, -2147483648, takes 11 characters, so to_chars cannot run out of room.
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

char* hold_at_least(CopyBuffer& buffer, int32 size)
{
    std::size_t needed = size > 0 ? static_cast<std::size_t>(size) : 1;
    if (needed > buffer.capacity) {
        // Freed before the new block is requested, so the two never take up memory together.
        buffer.block.reset();
        buffer.capacity = 0;
        // Aligning skips at most 4095 bytes, so needed bytes still fit behind the aligned start.
        std::size_t space = needed + BUFFER_ALIGNMENT - 1;
        buffer.block.reset(new (std::nothrow) char[space]);
        if (!buffer.block)
            fatal_error(std::make_error_code(std::errc::not_enough_memory));
        void* start = buffer.block.get();
        buffer.bytes = static_cast<char*>(std::align(BUFFER_ALIGNMENT, needed, start, space));
        buffer.capacity = needed;
    }
    return buffer.bytes;
}

bool describe_cloud_file(ListedFile& file)
{
    file.name = SteamRemoteStorage()->GetFileNameAndSize(file.index, &file.size);
    return file.name && file.size >= 0;
}

bool report_not_copied(const ListedFile& file, std::string_view reason)
{
    write_message("\nWarning: FILE %d%s%s: not copied: %.*s\n", file.index, file.name ? " " : "",
                  file.name ? file.name : "", static_cast<int>(reason.size()), reason.data());
    return false;
}

bool report_undescribed_file(const ListedFile& file)
{
    if (!file.name)
        return report_not_copied(file, "it has no name");
    return report_not_copied(file, "size " + std::to_string(file.size) + " is not valid");
}

void print_file_line(const ListedFile& file, int32 size, std::string& line)
{
    constexpr std::size_t SIZE_COLUMNS = 10;
    line.assign("FILE ");
    append_number(line, file.index);
    line += ' ';
    std::size_t size_start = line.size();
    append_number(line, size);
    std::size_t size_length = line.size() - size_start;
    // A size of 1234 gets six spaces here; a longer number is never cut.
    if (size_length < SIZE_COLUMNS)
        line.append(SIZE_COLUMNS - size_length, ' ');
    line.append(1, ' ').append(file.name ? file.name : "").append(1, '\n');
    print_output_text(line);
}

bool list_cloud_file(ListedFile& file, std::string& line)
{
    bool described = describe_cloud_file(file);
    // Printed before the verdict, so an index that describes no file still has its line in the
    // listing.
    print_file_line(file, file.size, line);
    return described || report_undescribed_file(file);
}

bool is_whole_read(ListedFile& file, int32 read)
{
    // Checked before the sizes are compared: an empty file also reads as 0, and one that has
    // vanished would otherwise pass as whole.
    if (read == 0 && !SteamRemoteStorage()->FileExists(file.name)) {
        file.gone = true;
        return false;
    }
    return read == file.size ||
           report_not_copied(file, "read " + std::to_string(read) + " of " + std::to_string(file.size) + " bytes");
}
