/*
 * Builds the bytes of an app cache from string fragments. The typed writers return their bytes and
 * nest by concatenation; entries are appended to entries_, and bytes() puts the header in front
 * and the closing app ID 0 and the string table behind. With magic 0x07564429, writing a key also
 * adds it to the builder's string table, so fragments must come from the builder whose file they
 * go into, and bytes() must be called after the last of them.
 */
#include <bit>

#include "tests/support/appinfo_builder.hpp"

// The width may be 0 to 8, since a shift by 64 bits or more is undefined; higher bytes of the
// value are dropped. 1000 in 4 bytes gives E8 03 00 00.
std::string little_endian(std::uint64_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

AppinfoBuilder::AppinfoBuilder(std::uint32_t magic) : magic_(magic) {}

std::string AppinfoBuilder::key(const std::string& name)
{
    if (magic_ < APPINFO_MAGIC_29)
        return name + '\0';
    // The size is read before the insertion, so new names get 0, 1, 2 and a repeated name keeps
    // its index. The text is appended only for a new name, which keeps strings_ in index order.
    auto [place, added] =
        string_indices_.try_emplace(name, static_cast<std::uint32_t>(string_indices_.size()));
    if (added)
        strings_ += name + '\0';
    return little_endian(place->second, 4);
}

// Leaves the block unclosed: the caller adds the items and END.
std::string AppinfoBuilder::open(const std::string& key_name)
{
    return '\x00' + key(key_name);
}

std::string AppinfoBuilder::block(const std::string& key_name, const std::string& items)
{
    return open(key_name) + items + END;
}

std::string AppinfoBuilder::text(const std::string& key_name, const std::string& value)
{
    return '\x01' + key(key_name) + value + '\0';
}

std::string AppinfoBuilder::int32(const std::string& key_name, std::int32_t value)
{
    return '\x02' + key(key_name) + little_endian(static_cast<std::uint32_t>(value), 4);
}

// The bit pattern is written, not the number converted: 1.0f gives 00 00 80 3F.
std::string AppinfoBuilder::float32(const std::string& key_name, float value)
{
    return '\x03' + key(key_name) + little_endian(std::bit_cast<std::uint32_t>(value), 4);
}

std::string AppinfoBuilder::uint64(const std::string& key_name, std::uint64_t value)
{
    return '\x07' + key(key_name) + little_endian(value, 8);
}

std::string AppinfoBuilder::int64(const std::string& key_name, std::int64_t value)
{
    return '\x0A' + key(key_name) + little_endian(static_cast<std::uint64_t>(value), 8);
}

// Gives the appinfo block without the root's END, which add_app appends. The other name keys hold
// texts of their own: for app 10 they are Depot 11, Studio 10 and Extended 10, so a reader that
// takes the wrong one shows it.
std::string AppinfoBuilder::app_items(std::uint32_t app_id, const std::string& name, int depots)
{
    std::string id = std::to_string(app_id);
    std::string depot_items;
    for (int i = 1; i <= depots; ++i) {
        std::string depot = std::to_string(app_id + static_cast<std::uint32_t>(i));
        depot_items += block(
            depot, text("name", "Depot " + depot) + block("config", text("oslist", "windows")) +
                       block("manifests", block("public", uint64("gid", 7041239812341ULL * app_id) +
                                                              uint64("size", 1024ULL * app_id))));
    }
    return block(
        "appinfo",
        int32("appid", static_cast<std::int32_t>(app_id)) +
            block("common",
                  text("clienticon", "3f7a9c0e5b1d2468ace0" + id) + text("name", name) +
                      text("type", "Game") + text("oslist", "windows,linux") +
                      int32("metacritic_score", 84) + float32("review_percentage", 0.93f) +
                      uint64("gameid", app_id) + int64("releasedate", 1382486400) +
                      block("associations",
                            block("0", text("type", "developer") + text("name", "Studio " + id)))) +
            block("extended", text("developer", "Studio " + id) + text("name", "Extended " + id)) +
            block("config", text("installdir", "Game " + id) +
                                block("launch", block("0", text("executable", "game.exe") +
                                                               text("type", "default")))) +
            block("depots", depot_items));
}

// 8 bytes of app ID and size, then 4 + 4 + 8 + 20 + 4 = 40 of fixed fields; the second hash makes
// them 60. Has to match what entry writes.
std::size_t AppinfoBuilder::entry_header_size() const
{
    return magic_ == APPINFO_MAGIC_27 ? 8 + 40 : 8 + 60;
}

std::string AppinfoBuilder::entry(std::uint32_t app_id, const std::string& data) const
{
    std::string fields = little_endian(2, 4) +           // info state
                         little_endian(1725770071, 4) +  // last updated
                         little_endian(0, 8) +           // access token
                         std::string(20, '\x5A');        // SHA-1 of the text form
    fields += little_endian(24000000 + app_id, 4);       // change number
    if (magic_ != APPINFO_MAGIC_27)
        fields += std::string(20, '\xA5');  // SHA-1 of the binary form
    // The size leaves out the app ID and itself: 100 bytes of data after 60 of fields give 160.
    return little_endian(app_id, 4) + little_endian(fields.size() + data.size(), 4) + fields + data;
}

AppinfoBuilder& AppinfoBuilder::add_entry(std::uint32_t app_id, const std::string& data)
{
    entries_ += entry(app_id, data);
    return *this;
}

AppinfoBuilder& AppinfoBuilder::add_app(std::uint32_t app_id, const std::string& name)
{
    return add_entry(app_id, app_items(app_id, name) + END);
}

AppinfoBuilder& AppinfoBuilder::add_raw(const std::string& bytes)
{
    entries_ += bytes;
    return *this;
}

// end_offset builds on this, so it must agree with the length of header().
std::size_t AppinfoBuilder::header_size() const
{
    return magic_ == APPINFO_MAGIC_29 ? 16 : 8;
}

std::string AppinfoBuilder::header(std::uint64_t string_table_offset) const
{
    std::string bytes = little_endian(magic_, 4) + little_endian(1, 4);  // universe
    if (magic_ == APPINFO_MAGIC_29)
        bytes += little_endian(string_table_offset, 8);
    return bytes;
}

std::string AppinfoBuilder::string_table() const
{
    if (magic_ != APPINFO_MAGIC_29)
        return {};
    return little_endian(string_indices_.size(), 4) + strings_;
}

std::string AppinfoBuilder::bytes() const
{
    // The 4 skips the closing app ID. Without entries the table starts at 16 + 4 = 20.
    std::size_t table_offset = end_offset() + 4;
    return header(table_offset) + entries_ + little_endian(0, 4) + string_table();
}
