/*
 * Reads a backup folder back: it hashes single files, lists what lies below a folder, and loads or
 * replaces the catalogue. A path is walked one component at a time, each folder opened from the
 * held one above it, and an error on the way is sorted into missing, not a file or unreadable.
 * Both readers of single files end in read_file_in, which hands the open descriptor to
 * hash_open_file. The listing walks the tree with its own stack of levels in place of recursion.
 */
#include <memory>
#include <new>

#include "export/backup_files.hpp"

namespace {

// Large enough that the reads cost little beside the hashing, small enough
// to stay in the processor's cache between the two.
constexpr std::size_t READ_CHUNK = 256 * 1024;

// Too many links is what opening a link without following it gives, and "not a directory" comes
// from a file standing where a folder should. Errors not named here, such as a refused permission,
// make it unreadable. The listing relies on the same sorting to tell a closed folder from
// something that is none.
FoundFile found_for(std::error_code error)
{
    if (error == std::errc::no_such_file_or_directory)
        return FoundFile::missing;
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory ||
        error == std::errc::is_a_directory || error == std::errc::not_supported)
        return FoundFile::not_a_file;
    return FoundFile::unreadable;
}

std::vector<std::string_view> path_components(std::string_view path)
{
    // The components are views into the path, whose text must outlive them. Empty ones are
    // dropped, so "a//b/" gives "a" and "b"; "." and ".." are kept.
    std::vector<std::string_view> components;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// The folder the path's file lies in, held; the error of the first folder on
// the way that cannot be opened.
std::error_code open_folder_of(const OutputFolder& folder, const std::vector<std::string_view>& components,
                               OutputFolder& held)
{
    const OutputFolder* parent = &folder;
    // Stops before the last component, the file's name. A path of one component leaves held
    // closed, which read_backup_file takes to mean the given folder itself.
    for (std::size_t at = 0; at + 1 < components.size(); ++at) {
        OutputFolder inner;
        if (std::error_code error = open_held_folder(*parent, components[at], FolderOpening::existing, inner))
            return error;
        // From the second folder on, parent is held itself, so held may be replaced only after
        // inner has been opened from it.
        held = std::move(inner);
        parent = &held;
    }
    return std::error_code();
}

char* read_chunk()
{
    // One buffer for each thread, allocated at its first read and used again after that. Its bytes
    // last only until the next read on the same thread.
    thread_local std::unique_ptr<char[]> chunk(new char[READ_CHUNK]);
    return chunk.get();
}

BackupFile hash_open_file(int descriptor, const FileVersion& version,
                          const std::function<void(std::size_t)>& after_chunk)
{
    BackupFile file;
    char* bytes = read_chunk();
    Sha1 digest;
    // Both the offset of the next read and, at the end, the size. The size is thus what was
    // hashed, even if the file has changed since it was opened.
    uint64 done = 0;
    for (;;) {
        long got = read_some_at(descriptor, bytes, READ_CHUNK, static_cast<int64>(done), file.error);
        if (got < 0) {
            // Nothing of a part read is reported: the size stays 0 and the digest unset.
            file.found = FoundFile::unreadable;
            return file;
        }
        if (got == 0)
            break;
        digest.add(bytes, static_cast<std::size_t>(got));
        done += static_cast<uint64>(got);
        if (after_chunk)
            after_chunk(static_cast<std::size_t>(got));
    }
    file.found = FoundFile::regular;
    file.size = done;
    file.sha1 = digest.digest();
    file.time = version.modified.seconds;
    return file;
}

BackupFile read_file_in(const OutputFolder& folder, std::string_view name,
                        const std::function<void(std::size_t)>& after_chunk)
{
    BackupFile file;
    FileVersion version;
    FileDescriptor descriptor(open_held_file(folder, name, version, file.error));
    if (descriptor.is_open())
        return hash_open_file(descriptor.get(), version, after_chunk);
    file.found = found_for(file.error);
    return file;
}

// The top level lists the folder given; each below it one of its own.
struct ListingLevel {
    // The caller's folder is only pointed to, as it is not the walk's to close; it is null for the
    // levels that hold their own.
    const OutputFolder* given = nullptr;
    OutputFolder own;
    // The path of this level's folder as the listing gives it, without a '/' at its end.
    std::string prefix;
    std::vector<std::string> names;
    // Index of the next name to visit, so that the level can go on after a folder inside it is
    // done.
    std::size_t next = 0;

    // Worked out at each call: a stored pointer to own would dangle once the vector of levels
    // moves its elements.
    const OutputFolder& folder() const { return given ? *given : own; }
};

void list_level(ListingLevel& level, BackupListing& listing)
{
    // The level stays in the walk after a failure, and any names it did receive are still visited.
    if (list_held_folder(level.folder(), level.names))
        listing.unread.push_back(level.prefix);
}

}  // namespace

std::string catalogue_path(std::string_view cleaned_path)
{
    std::string stored = stored_output_path(cleaned_path);
    std::string path;
    for (std::size_t start = 0; start <= stored.size();) {
        // Empty and "." components go, as in "a//./b", which becomes "a/b" where '/' is the host's
        // separator. A ".." would be kept.
        std::size_t end = std::min(stored.find(HOST_SEPARATOR, start), stored.size());
        std::string_view component = std::string_view(stored).substr(start, end - start);
        if (!component.empty() && component != ".") {
            if (!path.empty())
                path += '/';
            path += component;
        }
        start = end + 1;
    }
    return path;
}

BackupFile read_held_file(const OutputFolder& folder, std::string_view name)
{
    return read_file_in(folder, name, nullptr);
}

BackupFile read_backup_file(const OutputFolder& folder, std::string_view path,
                            const std::function<void(std::size_t)>& after_chunk)
{
    std::vector<std::string_view> components = path_components(path);
    OutputFolder held;
    // A path with no component, such as "" or "/", names no file and counts as missing.
    std::error_code error = components.empty() ? std::make_error_code(std::errc::no_such_file_or_directory)
                                               : open_folder_of(folder, components, held);
    if (error) {
        BackupFile file;
        file.found = found_for(error);
        file.error = error;
        return file;
    }
    return read_file_in(held.is_open() ? held : folder, components.back(), after_chunk);
}

BackupListing list_backup_files(const OutputFolder& folder, const std::string& prefix,
                                const std::function<bool(std::string_view)>& skip_at_top)
{
    BackupListing listing;
    std::vector<ListingLevel> levels(1);
    levels[0].given = &folder;
    levels[0].prefix = prefix;
    list_level(levels[0], listing);
    // Goes depth first: a folder is entered as soon as it is met, and its parent goes on once the
    // inner names are used up.
    while (!levels.empty()) {
        ListingLevel& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const std::string& name = level.names[level.next++];
        std::string path = level.prefix.empty() ? name : level.prefix + '/' + name;
        if (levels.size() == 1 && skip_at_top && skip_at_top(name))
            continue;
        HeldFileKind kind = held_file_kind(level.folder(), name);
        if (kind == HeldFileKind::regular_lone || kind == HeldFileKind::regular) {
            listing.files.push_back(std::move(path));
            continue;
        }
        if (kind == HeldFileKind::none)
            continue;
        ListingLevel inner;
        // Whatever is not a regular file is tried as a folder. If opening fails, an unreadable one
        // is taken for a folder that could not be listed, and the rest, such as links, go to
        // others.
        std::error_code error = open_held_folder(level.folder(), name, FolderOpening::existing, inner.own);
        if (error) {
            (found_for(error) == FoundFile::unreadable ? listing.unread : listing.others).push_back(std::move(path));
            continue;
        }
        inner.prefix = std::move(path);
        list_level(inner, listing);
        // Must come last in the loop: growing the vector can move the levels, after which the
        // references level and name no longer hold.
        levels.push_back(std::move(inner));
    }
    return listing;
}

CatalogueFile read_catalogue_file(const OutputFolder& backup)
{
    CatalogueFile file;
    FileVersion version;
    FileDescriptor descriptor(open_held_file(backup, CATALOGUE_NAME, version, file.error));
    if (!descriptor.is_open()) {
        file.found = file.error == std::errc::no_such_file_or_directory ? CatalogueFound::absent
                                                                        : CatalogueFound::unreadable;
        return file;
    }
    // Set ahead so that each early return below reports it; only a finished read changes it.
    file.found = CatalogueFound::unreadable;
    // Checked before the text is sized, so that a huge file does not claim the memory first. A
    // negative size would turn into a huge one in the cast.
    if (version.size < 0 || static_cast<std::uint64_t>(version.size) > LARGEST_CATALOGUE) {
        file.error = std::make_error_code(std::errc::file_too_large);
        return file;
    }
    file.text.resize(static_cast<std::size_t>(version.size));
    std::optional<std::size_t> read = read_fully_at(descriptor.get(), file.text.data(), file.text.size(), 0, file.error);
    if (!read)
        return file;
    // One that has grown since is read as far as it was when opened; a
    // shorter one shows as cut short.
    file.text.resize(*read);
    file.found = CatalogueFound::read;
    file.reading = parse_catalogue(file.text);
    return file;
}

std::error_code write_catalogue_file(const OutputFolder& backup, std::string_view text)
{
    StagedFile file;
    std::error_code error = open_staged_file(backup, CATALOGUE_NAME, file);
    // Each step runs only if the ones before it succeeded. The sync comes before the commit so
    // that the catalogue's name never passes to text that is not yet on the disk; a failure up to
    // there leaves the old catalogue in place.
    if (!error)
        error = write_staged_file(file, text.data(), text.size());
    if (!error)
        error = sync_staged_file(file);
    if (error) {
        discard_staged_file(file);
        return error;
    }
    return commit_staged_file(file);
}
