#pragma once

// Writes app caches (appcache/appinfo.vdf) laid out as the client writes
// them, in each of its three versions, with room to break them on purpose.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

inline constexpr std::uint32_t APPINFO_MAGIC_27 = 0x07564427;
inline constexpr std::uint32_t APPINFO_MAGIC_28 = 0x07564428;  // adds the binary SHA-1
inline constexpr std::uint32_t APPINFO_MAGIC_29 = 0x07564429;  // adds the string table

// The value in the given number of bytes, least significant first.
std::string little_endian(std::uint64_t value, int width);

class AppinfoBuilder {
public:
    static constexpr char END = '\x08';

    explicit AppinfoBuilder(std::uint32_t magic);

    std::uint32_t magic() const { return magic_; }

    // Binary KeyValues, with keys as this version writes them: an index into
    // the string table from magic 0x07564429 on, else the text itself.
    std::string key(const std::string& name);
    std::string open(const std::string& key);  // a block's type and key
    std::string block(const std::string& key, const std::string& items);
    std::string text(const std::string& key, const std::string& value);
    std::string int32(const std::string& key, std::int32_t value);
    std::string float32(const std::string& key, float value);
    std::string uint64(const std::string& key, std::uint64_t value);
    std::string int64(const std::string& key, std::int64_t value);

    // The root's items of an entry as the client writes one: appinfo holding
    // appid, common (with the name among other keys), extended, config and
    // the depots, so that values of every type and other "name" keys
    // surround the name.
    std::string app_items(std::uint32_t app_id, const std::string& name, int depots = 1);

    // One entry: app ID, size, the fixed fields and the data as given (the
    // root's items and its end mark).
    std::string entry(std::uint32_t app_id, const std::string& data) const;
    std::size_t entry_header_size() const;  // the bytes before an entry's data

    // Appends to the file's entries.
    AppinfoBuilder& add_entry(std::uint32_t app_id, const std::string& data);
    AppinfoBuilder& add_app(std::uint32_t app_id, const std::string& name);
    AppinfoBuilder& add_raw(const std::string& bytes);

    // The offset at which the next entry starts.
    std::size_t end_offset() const { return header_size() + entries_.size(); }

    std::size_t header_size() const;
    std::string header(std::uint64_t string_table_offset) const;
    std::string string_table() const;  // empty before magic 0x07564429
    // Header, entries, the closing app ID 0 and the string table.
    std::string bytes() const;

private:
    std::uint32_t magic_;
    std::string entries_;
    std::map<std::string, std::uint32_t> string_indices_;
    std::string strings_;  // the table's strings in index order
};
