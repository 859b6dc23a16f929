#include <cstdio>
#include <cstring>
#include <string>

#include "client/steam_client.hpp"
#include "export/stream_export.hpp"
#include "platform/host.hpp"

namespace {

void write_to_standard_output(const char* bytes, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        std::size_t chunk = std::min(size - done, WRITE_CHUNK);
        std::fwrite(bytes + done, 1, chunk, stdout);
        done += chunk;
    }
    check_standard_output();
}

void write_zeros_to_standard_output(const ListedFile& file, CopyBuffer& buffer, int32 size)
{
    char* zeros = hold_at_least(buffer, COPY_CHUNK);
    std::memset(zeros, 0, COPY_CHUNK);
    for (int32 done = 0; done < size; done += COPY_CHUNK)
        write_to_standard_output(zeros, static_cast<std::size_t>(std::min(COPY_CHUNK, size - done)));
    report_not_copied(file, "read " + std::to_string(file.size - size) + " of " + std::to_string(file.size) +
                                " bytes; the rest of its bytes on standard output are zeros");
}

// A file too large to be held whole is read through once, chunk by chunk,
// to learn whether it comes whole before its line says so, and once more as
// its bytes go out. A save between the two reads breaks the promise of the
// line: the rest of its bytes are zeros then, so that a reader keeps its
// place, and the file is reported.
bool stream_large_file(ListedFile& file, CopyBuffer& buffer, std::string& line)
{
    int32 read = read_in_chunks(
        file, buffer, [](const char*, std::size_t) { return true; }, [] { return true; });
    print_file_line(file, read == file.size ? file.size : 0, line);
    if (!is_whole_read(file, read))
        return false;
    // Bytes that went out cannot be taken back.
    read = read_in_chunks(
        file, buffer,
        [](const char* bytes, std::size_t size) {
            write_to_standard_output(bytes, size);
            return true;
        },
        [] { return false; });
    if (read == file.size)
        return true;
    write_zeros_to_standard_output(file, buffer, file.size - read);
    return false;
}

}  // namespace

bool stream_cloud_file(ListedFile& file, CopyBuffer& buffer, std::string& line)
{
    bool described = describe_cloud_file(file);
    if (described && file.size > COPY_CHUNK)
        return stream_large_file(file, buffer, line);
    int32 read = 0;
    char* bytes = nullptr;
    if (described) {
        bytes = hold_at_least(buffer, file.size);
        read = SteamRemoteStorage()->FileRead(file.name, bytes, file.size);
    }
    bool whole = described && read == file.size;
    print_file_line(file, whole ? file.size : 0, line);
    if (!described)
        return report_undescribed_file(file);
    if (!is_whole_read(file, read))
        return false;
    write_to_standard_output(bytes, static_cast<std::size_t>(read));
    return true;
}
