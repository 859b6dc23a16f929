#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "local_client/appinfo.hpp"
#include "local_client/data_file.hpp"
#include "local_client/failure.hpp"
#include "platform/ascii.hpp"
#include "platform/host_reads.hpp"

namespace {

constexpr std::uint32_t MAGIC_BASE = 0x07564427;
constexpr std::uint32_t MAGIC_BINARY_SHA = 0x07564428;    // adds the SHA-1 of the binary form
constexpr std::uint32_t MAGIC_STRING_TABLE = 0x07564429;  // keys index a table of strings

constexpr int MAX_NESTING = 64;

// Far beyond what the client writes for every app there is: a larger file is
// no cache of its, and would cost the process as much memory.
constexpr std::uintmax_t LARGEST_APP_CACHE = std::uintmax_t{1} << 30;

constexpr unsigned char TYPE_BLOCK = 0x00;
constexpr unsigned char TYPE_STRING = 0x01;
constexpr unsigned char TYPE_INT32 = 0x02;
constexpr unsigned char TYPE_FLOAT32 = 0x03;
constexpr unsigned char TYPE_UINT64 = 0x07;
constexpr unsigned char TYPE_END = 0x08;
constexpr unsigned char TYPE_INT64 = 0x0A;
constexpr unsigned char TYPE_END_ALTERNATE = 0x0B;

// The blocks, from the root, that hold the name.
constexpr AppinfoKeyRole NAME_PATH[] = {AppinfoKeyRole::APPINFO, AppinfoKeyRole::COMMON};
constexpr int NAME_DEPTH = 2;

using Bytes = std::span<const unsigned char>;

std::uint64_t read_little_endian(Bytes bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

std::uint32_t read_uint32(Bytes bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(read_little_endian(bytes, at, 4));
}

std::string hex_text(unsigned value, int digits)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += DIGITS[(value >> shift) & 0xF];
    return text;
}

std::size_t header_size(std::uint32_t magic)
{
    return magic == MAGIC_STRING_TABLE ? 16 : 8;
}

// The fixed fields between an entry's size and its data: info state, last
// update, access token, SHA-1 of the text form, change number, and from the
// second version on the SHA-1 of the binary form.
std::size_t entry_fields_size(std::uint32_t magic)
{
    return magic == MAGIC_BASE ? 40 : 60;
}

AppinfoKeyRole key_role(std::string_view key)
{
    if (equals_ignoring_case(key, "appinfo"))
        return AppinfoKeyRole::APPINFO;
    if (equals_ignoring_case(key, "common"))
        return AppinfoKeyRole::COMMON;
    if (equals_ignoring_case(key, "name"))
        return AppinfoKeyRole::NAME;
    return AppinfoKeyRole::OTHER;
}

// The NUL-terminated text at the offset, when its NUL lies before the end.
std::optional<std::string_view> terminated_text(Bytes bytes, std::size_t at, std::size_t end)
{
    const void* nul = at < end ? std::memchr(bytes.data() + at, 0, end - at) : nullptr;
    if (!nul)
        return std::nullopt;
    std::size_t length =
        static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (bytes.data() + at));
    return std::string_view(reinterpret_cast<const char*>(bytes.data() + at), length);
}

// Reads the string table at the offset into the index's roles.
bool read_string_table(AppinfoIndex& index, std::size_t at, std::string* error)
{
    const std::string where = "the string table at offset " + std::to_string(at);
    const std::size_t end = index.bytes.size();
    if (end - at < 4)
        return failed(error, where + " ends inside its count");
    std::uint32_t count = read_uint32(index.bytes, at);
    at += 4;
    // Every string takes at least its NUL, so a count beyond the bytes left
    // is a cut-off table; checking first bounds the roles' memory by the file.
    if (count > end - at)
        return failed(error, where + " ends before its " + std::to_string(count) + " strings do");
    index.string_roles.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<std::string_view> text = terminated_text(index.bytes, at, end);
        if (!text) {
            index.string_roles.clear();
            return failed(error, where + " ends inside string " + std::to_string(i + 1) + " of " +
                                     std::to_string(count));
        }
        index.string_roles.push_back(key_role(*text));
        at += text->size() + 1;
    }
    return true;
}

// Steps over the entries from the offset up to the end; false when a fault
// stops it early.
bool step_over_entries(AppinfoIndex& index, std::size_t at, std::size_t end, std::string* error)
{
    const char* boundary =
        end == index.bytes.size() ? "past the end of the file" : "into the string table";
    for (;;) {
        if (end - at < 4)
            return failed(error, "the entries break off at offset " + std::to_string(at) +
                                     " without the closing app ID 0");
        AppId_t app_id = read_uint32(index.bytes, at);
        if (app_id == 0)
            return true;
        std::string entry =
            "the entry of app " + std::to_string(app_id) + " at offset " + std::to_string(at);
        if (end - at < 8)
            return failed(error, entry + " breaks off inside its header");
        std::uint32_t size = read_uint32(index.bytes, at + 4);
        if (size > end - at - 8)
            return failed(error, entry + " runs " + boundary + " (size " + std::to_string(size) + ")");
        index.entries.push_back({at, app_id, size});
        at += 8 + std::size_t{size};
    }
}

// The client writes entries in ascending order; sorting keeps lookups right
// for a file that does not, and of two entries for one app the first counts.
void order_entries(std::vector<AppinfoEntry>& entries)
{
    auto by_app = [](const AppinfoEntry& a, const AppinfoEntry& b) { return a.app_id < b.app_id; };
    if (!std::is_sorted(entries.begin(), entries.end(), by_app))
        std::stable_sort(entries.begin(), entries.end(), by_app);
    auto same_app = [](const AppinfoEntry& a, const AppinfoEntry& b) {
        return a.app_id == b.app_id;
    };
    entries.erase(std::unique(entries.begin(), entries.end(), same_app), entries.end());
}

// Whether the file's first bytes begin a cache of a known version.
bool has_known_magic(Bytes bytes, std::string* error)
{
    if (bytes.size() < 4)
        return failed(error, "the file ends inside its header");
    std::uint32_t magic = read_uint32(bytes, 0);
    if (magic != MAGIC_BASE && magic != MAGIC_BINARY_SHA && magic != MAGIC_STRING_TABLE)
        return failed(error, "unknown format (magic " + hex_text(magic, 8) + ")");
    return true;
}

// The header and string table; returns the end of the entries' bytes.
std::optional<std::size_t> read_header(AppinfoIndex& index, std::string* error)
{
    const std::size_t size = index.bytes.size();
    if (!has_known_magic(index.bytes, error))
        return std::nullopt;
    index.magic = read_uint32(index.bytes, 0);
    const std::size_t entries_start = header_size(index.magic);
    if (size < entries_start) {
        failed(error, "the file ends inside its header");
        return std::nullopt;
    }
    if (index.magic != MAGIC_STRING_TABLE)
        return size;
    std::uint64_t table = read_little_endian(index.bytes, 8, 8);
    if (table < entries_start || table > size) {
        failed(error, "the string table offset " + std::to_string(static_cast<std::int64_t>(table)) +
                          " lies outside the file (" + std::to_string(entries_start) + " to " +
                          std::to_string(size) + ")");
        return std::nullopt;
    }
    if (!read_string_table(index, static_cast<std::size_t>(table), error))
        return std::nullopt;
    return static_cast<std::size_t>(table);
}

// Walks the binary KeyValues of one entry, keeping the first text at
// appinfo > common > name. Every byte of the entry is checked, so a
// malformed entry never yields a name.
struct EntryReader {
    const AppinfoIndex& index;
    std::size_t at;   // the next byte
    std::size_t end;  // the end of the entry
    std::optional<std::string> fault;  // what stopped the walk
};

bool fail(EntryReader& reader, std::string what, std::size_t at)
{
    reader.fault = std::move(what) + " at offset " + std::to_string(at);
    return false;
}

bool skip_value(EntryReader& reader, std::size_t width)
{
    if (reader.end - reader.at < width)
        return fail(reader, "the value runs past the end of its entry", reader.at);
    reader.at += width;
    return true;
}

std::optional<std::string_view> read_text(EntryReader& reader)
{
    std::optional<std::string_view> text =
        terminated_text(reader.index.bytes, reader.at, reader.end);
    if (!text) {
        fail(reader, "the text runs past the end of its entry", reader.at);
        return std::nullopt;
    }
    reader.at += text->size() + 1;
    return text;
}

std::optional<AppinfoKeyRole> read_key(EntryReader& reader)
{
    if (reader.index.magic != MAGIC_STRING_TABLE) {
        std::optional<std::string_view> key = read_text(reader);
        if (!key)
            return std::nullopt;
        return key_role(*key);
    }
    std::size_t key_at = reader.at;
    if (reader.end - key_at < 4) {
        fail(reader, "the key runs past the end of its entry", key_at);
        return std::nullopt;
    }
    reader.at += 4;
    std::uint32_t key = read_uint32(reader.index.bytes, key_at);
    if (key >= reader.index.string_roles.size()) {
        fail(reader,
             "the key index " + std::to_string(static_cast<std::int32_t>(key)) +
                 " lies outside the string table of " +
                 std::to_string(reader.index.string_roles.size()) + " strings",
             key_at);
        return std::nullopt;
    }
    return reader.index.string_roles[key];
}

// The bytes of a number's value; 0 for a block or a text; none for a type
// that the format does not have.
std::optional<std::size_t> number_width(unsigned char type)
{
    switch (type) {
        case TYPE_BLOCK:
        case TYPE_STRING:
            return 0;
        case TYPE_INT32:
        case TYPE_FLOAT32:
            return 4;
        case TYPE_UINT64:
        case TYPE_INT64:
            return 8;
        default:
            return std::nullopt;
    }
}

std::optional<std::string_view> decode_name(EntryReader& reader)
{
    std::optional<std::string_view> name;
    int depth = 0;    // blocks open below the root
    int on_path = 0;  // of those, the outer ones that lie on the name's path
    for (;;) {
        if (reader.at == reader.end) {
            fail(reader, "the entry ends before its blocks are closed", reader.at);
            return std::nullopt;
        }
        std::size_t type_at = reader.at;
        unsigned char type = reader.index.bytes[reader.at++];
        if (type == TYPE_END || type == TYPE_END_ALTERNATE) {
            if (depth == 0)
                return name;
            --depth;
            on_path = std::min(on_path, depth);
            continue;
        }
        std::optional<std::size_t> width = number_width(type);
        if (!width) {
            fail(reader, "unknown value type " + hex_text(type, 2), type_at);
            return std::nullopt;
        }
        std::optional<AppinfoKeyRole> role = read_key(reader);
        if (!role)
            return std::nullopt;
        if (type == TYPE_BLOCK) {
            if (depth == MAX_NESTING) {
                fail(reader, "blocks nest deeper than " + std::to_string(MAX_NESTING) + " levels",
                     type_at);
                return std::nullopt;
            }
            if (on_path == depth && depth < NAME_DEPTH && *role == NAME_PATH[depth])
                ++on_path;
            ++depth;
        } else if (type == TYPE_STRING) {
            std::optional<std::string_view> text = read_text(reader);
            if (!text)
                return std::nullopt;
            if (!name && on_path == NAME_DEPTH && depth == NAME_DEPTH &&
                *role == AppinfoKeyRole::NAME)
                name = text;
        } else if (!skip_value(reader, *width)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string_view> entry_name(const AppinfoIndex& index, const AppinfoEntry& entry,
                                           const AppinfoWarning& warn)
{
    const std::size_t fields = entry_fields_size(index.magic);
    EntryReader reader{index, entry.offset + 8 + fields, entry.offset + 8 + entry.size, {}};
    std::optional<std::string_view> name;
    if (entry.size < fields)
        reader.fault = "its entry at offset " + std::to_string(entry.offset) + " (size " +
                       std::to_string(entry.size) + ") is too small for its header";
    else
        name = decode_name(reader);
    if (reader.fault) {
        warn("app " + std::to_string(entry.app_id) + ": " + *reader.fault +
                    "; its name is not read");
        return std::nullopt;
    }
    if (name && name->empty())
        return std::nullopt;
    return name;
}

}  // namespace

AppinfoIndex index_appinfo(std::span<const unsigned char> bytes, const AppinfoWarning& warn)
{
    AppinfoIndex index;
    index.bytes = bytes;
    std::string fault;
    std::optional<std::size_t> entries_end = read_header(index, &fault);
    if (!entries_end) {
        warn(fault + "; no names are read from it");
        return index;
    }
    if (!step_over_entries(index, header_size(index.magic), *entries_end, &fault))
        warn(fault);
    order_entries(index.entries);
    return index;
}

std::optional<std::string_view> appinfo_app_name(const AppinfoIndex& index, AppId_t app_id,
                                                 const AppinfoWarning& warn)
{
    auto found =
        std::lower_bound(index.entries.begin(), index.entries.end(), app_id,
                         [](const AppinfoEntry& entry, AppId_t id) { return entry.app_id < id; });
    if (found == index.entries.end() || found->app_id != app_id)
        return std::nullopt;
    return entry_name(index, *found, warn);
}

AppinfoCache open_appinfo_cache(const std::filesystem::path& path, const AppinfoWarning& warn)
{
    AppinfoCache cache;
    std::error_code error;
    FileVersion version;
    FileDescriptor file(open_regular_file(path, version, error));
    if (error == std::errc::no_such_file_or_directory)
        return cache;
    if (!file.is_open()) {
        warn("cannot be read: " + error.message());
        return cache;
    }
    // Its first bytes tell what it is before its memory is spent on it.
    unsigned char magic[4];
    std::optional<std::size_t> got =
        read_fully_at(file.get(), reinterpret_cast<char*>(magic), sizeof magic, 0, error);
    if (!got) {
        warn("cannot be read: " + error.message());
        return cache;
    }
    std::string fault;
    if (!has_known_magic({magic, *got}, &fault)) {
        warn(fault + "; no names are read from it");
        return cache;
    }
    auto size = static_cast<std::uintmax_t>(version.size);
    if (size > LARGEST_APP_CACHE) {
        warn("larger than 1 GiB, not read");
        return cache;
    }
    try {
        cache.bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
    } catch (const std::bad_alloc&) {
        warn("too large to read (" + std::to_string(size) + " bytes)");
        return cache;
    }
    got = read_fully_at(file.get(), reinterpret_cast<char*>(cache.bytes.get()), static_cast<std::size_t>(size), 0,
                        error);
    if (!got) {
        warn("cannot be read: " + error.message());
        cache.bytes.reset();
        return cache;
    }
    // A file that shrank since its size was taken is indexed as far as it
    // was read; the index finds it cut off.
    cache.index = index_appinfo({cache.bytes.get(), *got}, warn);
    // A cache that names nothing is not worth its memory for the process.
    if (cache.index.entries.empty())
        cache = AppinfoCache();
    return cache;
}
