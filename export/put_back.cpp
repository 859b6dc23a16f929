/*
 * Copies one held file over another so that the destination changes only once the new bytes are
 * whole, checked and synced. hold_way comes first, once for each end: it splits the path and opens
 * the folders down to the file's name. copy_durably then works from those two held ways, staging
 * the bytes beside the destination, hashing them on the way and comparing them with what is
 * expected before the commit.
 */
#include <algorithm>

#include "export/put_back.hpp"
#include "export/versions.hpp"

namespace {

// Host separators, as components_of splits them: a '/' path of the
// catalogue or the client library is no other on any host.
std::vector<std::string> slash_components(std::string_view path)
{
    std::string host(path);
    std::replace(host.begin(), host.end(), '/', HOST_SEPARATOR);
    return components_of(host);
}

// Writes the file's bytes into the staged file as they are read, hashing
// them; the error of a read or a write that fails.
std::error_code copy_open_file(int file, StagedFile& staged, uint64& size, Sha1Digest& digest)
{
    Sha1 sha1;
    std::string chunk(WRITE_CHUNK, '\0');
    std::error_code error;
    // size is both the offset of the next read and the count of bytes written so far. The digest
    // is set only at the end of the file, so after an error it says nothing of the bytes.
    for (size = 0;;) {
        long got = read_some_at(file, chunk.data(), chunk.size(), static_cast<int64>(size), error);
        if (got < 0)
            return error;
        if (got == 0)
            break;
        sha1.add(chunk.data(), static_cast<std::size_t>(got));
        if ((error = write_staged_file(staged, chunk.data(), static_cast<std::size_t>(got))))
            return error;
        size += static_cast<uint64>(got);
    }
    digest = sha1.digest();
    return std::error_code();
}

bool holds_expected(const BackupFile& copied, const ExpectedBytes& expected)
{
    return !expected.known || (copied.size == expected.size && copied.sha1 == expected.sha1);
}

// The bytes are synced before the move, so that the destination's name does not come to stand for
// data not yet on the disk, and the folder after it, so that the move itself lasts. An error of
// that last sync comes when the copy is already in place.
std::error_code commit_durably(StagedFile& staged, const OutputFolder& folder)
{
    if (std::error_code error = sync_staged_file(staged)) {
        discard_staged_file(staged);
        return error;
    }
    if (std::error_code error = commit_staged_file(staged))
        return error;
    return sync_held_folder(folder);
}

}  // namespace

std::error_code hold_way(const OutputFolder& top, std::string_view path, bool make, HeldWay& way)
{
    std::vector<std::string> components = slash_components(path);
    // The way keeps a pointer to top, which must therefore outlive it.
    way.top = &top;
    way.below.clear();
    way.name = components.empty() ? std::string() : components.back();
    if (way.name.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    return open_way(top, components, make, way.below);
}

std::error_code copy_durably(const HeldWay& from, const HeldWay& to, const ExpectedBytes& expected,
                             BackupFile& copied)
{
    copied = BackupFile{};
    FileVersion version;
    std::error_code error;
    FileDescriptor source(open_held_file(from.innermost(), from.name, version, error));
    if (!source.is_open())
        return error;
    StagedFile staged;
    if ((error = open_staged_file(to.innermost(), to.name, staged)))
        return error;
    if ((error = copy_open_file(source.get(), staged, copied.size, copied.sha1)) ||
        (error = set_staged_file_time(staged, version.modified.seconds))) {
        discard_staged_file(staged);
        return error;
    }
    // Set only once the bytes and the time are in the staged file. On a mismatch below, copied
    // thus still describes what was read, while the destination stays as it was.
    copied.found = FoundFile::regular;
    copied.time = version.modified.seconds;
    if (!holds_expected(copied, expected)) {
        discard_staged_file(staged);
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    return commit_durably(staged, to.innermost());
}
