// One cloud file as the platform gives it to every destination: its
// description, its line in the listing, and its bytes read into the app's
// copy buffer, whole or chunk by chunk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/steam_client.hpp"

// A file larger than this is copied in chunks of this size, each read into
// the same block, rather than read whole into a block of its size: the
// memory of a run stays flat whatever its files' sizes. 1, 2, 4 and 8 MiB
// copy one file of 200 MiB equally fast; files up to 4 MiB, the most common
// large saves, keep the one read.
inline constexpr int32 COPY_CHUNK = 4 << 20;

// One index of the app's listing, as the platform describes it.
struct ListedFile {
    int32 index = 0;
    const char* name = nullptr;
    int32 size = 0;
    // Found gone at its read: removed or renamed away since the listing, as
    // a careful save renames its temporary file over the save.
    bool gone = false;
};

// One block per app, grown only when a file needs more and reused from file
// to file; what it held before is not kept when it grows.
struct CopyBuffer {
    std::unique_ptr<char[]> block;
    char* bytes = nullptr;
    std::size_t capacity = 0;
};

// At least one byte, so that the platform never gets a null buffer. Memory
// that cannot be had ends the run.
char* hold_at_least(CopyBuffer& buffer, int32 size);

// Whether what the platform gives for the index describes a file.
bool describe_cloud_file(ListedFile& file);

// Every outcome that leaves a file out of the copies, whatever its
// destination, is told by this one line on standard error, and the run goes
// on: "Warning: FILE <index> <name>: not copied: <reason>". Always false.
bool report_not_copied(const ListedFile& file, std::string_view reason);

// Always false: the file is not copied.
bool report_undescribed_file(const ListedFile& file);

// "FILE %d %-10d %s\n" as printf makes it, built in the line buffer and
// handed to standard output.
void print_file_line(const ListedFile& file, int32 size, std::string& line);

// Prints the file's line; false, with a message, when what the platform gave
// describes no file.
bool list_cloud_file(ListedFile& file, std::string& line);

// Whether the read gave the listed size: only bytes the platform vouches for
// are kept, and any other read is reported. A file read as nothing that the
// platform no longer has is no file of the app any more, and nothing of it
// is missing: it is marked gone, and the platform's note names it.
bool is_whole_read(ListedFile& file, int32 read);

// A read that the platform ended after its first chunk, as it ends the read
// of a file saved meanwhile, is started again from the start, as often as
// the platform reads a changing file again: read again, a file is given once
// it has settled, or nothing at its first chunk.
inline constexpr int MOST_CHUNKED_STARTS = 4;

// Reads a file larger than a chunk from its start, chunk by chunk, handing
// each to use as it comes; use returns false to stop. Gives how many bytes
// were handed over: short of the size when a chunk cannot be read whole or
// use stopped. Before the read starts again, start_over readies use for it,
// or returns false when it cannot. Every chunk comes into the same block, so
// that the memory of a copy stays that of one chunk, whatever the size of
// the file.
template <class Use, class StartOver>
int32 read_in_chunks(const ListedFile& file, CopyBuffer& buffer, Use use, StartOver start_over)
{
    char* bytes = hold_at_least(buffer, COPY_CHUNK);
    for (int start = 1;; ++start) {
        int32 done = 0;
        bool ended_by_platform = false;
        while (done < file.size) {
            int32 wanted = std::min(COPY_CHUNK, file.size - done);
            int32 read = SteamRemoteStorage()->FileReadRange(file.name, static_cast<uint32>(done), bytes,
                                                             static_cast<uint32>(wanted));
            ended_by_platform = read <= 0;
            if (read <= 0 || read > wanted || !use(bytes, static_cast<std::size_t>(read)))
                break;
            done += read;
            if (read < wanted)
                break;
        }
        if (!ended_by_platform || done == 0 || start == MOST_CHUNKED_STARTS || !start_over())
            return done;
    }
}
