/*
 * Builds appinfo caches, indexes them and checks both the names found and the warnings given,
 * across the three versions of the format. AppinfoBuilder makes the bytes, look_up runs them
 * through index_appinfo and appinfo_app_name, and a Warnings object gathers the texts of both
 * calls, so a test compares one map of names and one list of warnings. The tests go from whole
 * caches, through one odd entry between two good ones, to broken files and at last to what may lie
 * at a path on disk. Expected offsets are taken from the builder just before the entry in question
 * is added, so the order of the builder calls matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "local_client/appinfo.hpp"
#include "tests/support/appinfo_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Names = std::map<AppId_t, std::optional<std::string>>;

// The sink holds a pointer to its Warnings object, so that object must stay where it is, neither
// moved nor destroyed, while the sink may still be called.
struct Warnings {
    std::vector<std::string> texts;
    AppinfoWarning sink()
    {
        return [this](const std::string& text) {
            texts.push_back(text);
        };
    }
};

// The span refers to the string's own buffer and copies nothing, so the string must outlive it.
std::span<const unsigned char> as_bytes(const std::string& bytes)
{
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// Indexes the bytes and asks for each app's name.
Names look_up(const std::string& bytes, const std::vector<AppId_t>& apps, Warnings& warnings)
{
    AppinfoIndex index = index_appinfo(as_bytes(bytes), warnings.sink());
    Names names;
    for (AppId_t app : apps) {
        // Indexing and name lookup report into the same list, so the warnings stand there in the
        // order of the calls, those of the index first.
        std::optional<std::string_view> name = appinfo_app_name(index, app, warnings.sink());
        // The view is copied into a string of its own, as the index it came from ends with this
        // function. An app without a name still gets its key, so comparing maps also checks that
        // nothing was found for it.
        names[app] = name ? std::optional<std::string>(*name) : std::nullopt;
    }
    return names;
}

const std::uint32_t VERSIONS[] = {APPINFO_MAGIC_27, APPINFO_MAGIC_28, APPINFO_MAGIC_29};

// "27" for magic 0x07564427, and so on.
std::string version_label(std::uint32_t magic)
{
    const char* digits = "0123456789abcdef";
    // For 0x07564427 the shift and mask give 2 and the mask alone gives 7. The braces matter: in
    // parentheses the two characters would be taken as a count and a character to repeat.
    return std::string{digits[(magic >> 4) & 0xF], digits[magic & 0xF]};
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized test.
std::string version_name(const testing::TestParamInfo<std::uint32_t>& info)
{
    return "magic_" + version_label(info.param);
}

// Whole caches, in each version.
class AppinfoVersion : public testing::TestWithParam<std::uint32_t> {};

TEST_P(AppinfoVersion, FindsTheNameOfEachAppAndNothingForOthers)
{
    AppinfoBuilder cache(GetParam());
    cache.add_app(10, "Ten").add_app(244850, "Space Engineers").add_app(4294967295u, "Ōkami HD");
    Warnings warnings;
    // Apps 9 and 11 lie on either side of a listed one, 0 is the ID that closes the list of
    // entries, and 4294967295 is the largest 32-bit ID, which would turn into -1 if it were read
    // as signed.
    Names names = look_up(cache.bytes(), {10, 11, 244850, 4294967295u, 0, 9}, warnings);
    EXPECT_EQ(names, (Names{{0, std::nullopt},
                            {9, std::nullopt},
                            {10, "Ten"},
                            {11, std::nullopt},
                            {244850, "Space Engineers"},
                            {4294967295u, "Ōkami HD"}}));
    EXPECT_EQ(warnings.texts, std::vector<std::string>());
}

TEST_P(AppinfoVersion, EntriesOutOfOrderAreFoundAndOfTwoForOneAppTheFirstCounts)
{
    AppinfoBuilder cache(GetParam());
    // App 30 comes first and again third, so a lookup that relied on ascending IDs, or that let a
    // later entry replace an earlier one, would fail here. The repeated entry is expected to pass
    // without a warning.
    cache.add_app(30, "Thirty")
        .add_app(10, "Ten")
        .add_app(30, "Thirty again")
        .add_app(20, "Twenty");
    Warnings warnings;
    EXPECT_EQ(look_up(cache.bytes(), {10, 20, 30}, warnings),
              (Names{{10, "Ten"}, {20, "Twenty"}, {30, "Thirty"}}));
    EXPECT_EQ(warnings.texts, std::vector<std::string>());
}

TEST_P(AppinfoVersion, NoEntriesNamesNothing)
{
    // A cache without entries is well formed, so the app is simply not found and no warning is
    // due.
    Warnings warnings;
    EXPECT_EQ(look_up(AppinfoBuilder(GetParam()).bytes(), {10}, warnings),
              (Names{{10, std::nullopt}}));
    EXPECT_EQ(warnings.texts, std::vector<std::string>());
}

// However a cache is cut short, it never gives a wrong name and always says
// that it is cut.
TEST_P(AppinfoVersion, EveryCutOfTheFileWarnsAndNamesNothingWrong)
{
    AppinfoBuilder cache(GetParam());
    cache.add_app(10, "Ten").add_app(20, "Twenty");
    const std::string whole = cache.bytes();
    // Stops one byte short of the whole file, since the uncut file is the one length that must
    // give no warning. Length 0 is the empty file.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        Warnings warnings;
        Names names = look_up(whole.substr(0, length), {10, 20}, warnings);
        // The cut may lose a name, but a name that is found must be complete: "Te" for app 10
        // would fail. look_up has already put both keys into the map, so the subscripts add none.
        EXPECT_TRUE(!names[10] || *names[10] == "Ten") << length;
        EXPECT_TRUE(!names[20] || *names[20] == "Twenty") << length;
        EXPECT_FALSE(warnings.texts.empty()) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, AppinfoVersion, testing::ValuesIn(VERSIONS), version_name);

// One entry's data, built for the version at hand; a fault names the offset
// of the offending byte counted from the start of the data.
struct EntryData {
    std::string bytes;
    // Counts only where the case expects a fault; elsewhere it stays 0 and is not looked at.
    std::size_t fault_at = 0;
};

struct EntryCase {
    const char* label;
    // A function rather than fixed bytes, because the way a key is written depends on the version.
    // It must be given the same builder that later makes the cache, so that the keys fit that
    // cache's string table.
    std::function<EntryData(AppinfoBuilder&)> data;
    std::optional<std::string> name;  // what the entry names
    std::string fault;                // the warning's account of what is wrong; empty: none
};

// Wraps from the inside out: two levels give a block n1 that holds a block n0 that holds the leaf.
// With 0 levels the result is the bare leaf text.
std::string nested_blocks(AppinfoBuilder& cache, int levels)
{
    std::string items = cache.text("leaf", "x");
    for (int level = 0; level < levels; ++level)
        items = cache.block('n' + std::to_string(level), items);
    return items;
}

// A case with a fault expects no name, even where a good name stands before the fault: an entry is
// read to its end before its name counts. Labels become part of test names, so they hold letters
// only.
const EntryCase ENTRY_CASES[] = {
    {"NameAmongValuesOfEveryType",
     [](AppinfoBuilder& c) { return EntryData{c.app_items(7, "Portal 2") + c.END}; }, "Portal 2",
     ""},
    {"NameElsewhereButNotInCommon",
     [](AppinfoBuilder& c) {
         // Five names in the wrong place: directly in appinfo, in its extended block, in a block
         // inside common, at the root, and in a common block that is not inside appinfo. A name
         // counts at appinfo, common, name and nowhere else.
         return EntryData{
             c.block("appinfo", c.text("name", "Top") +
                                    c.block("extended", c.text("name", "Extended")) +
                                    c.block("common", c.block("inner", c.text("name", "Deep")))) +
             c.text("name", "Root") + c.block("common", c.text("name", "Not appinfo")) + c.END};
     },
     std::nullopt, ""},
    {"FirstNameCounts",
     [](AppinfoBuilder& c) {
         return EntryData{c.block("appinfo", c.block("common", c.text("name", "First")) +
                                                 c.block("common", c.text("name", "Second"))) +
                          c.END};
     },
     "First", ""},
    {"KeysInAnyLetterCase",
     [](AppinfoBuilder& c) {
         return EntryData{c.block("AppInfo", c.block("COMMON", c.text("Name", "Cased"))) + c.END};
     },
     "Cased", ""},
    {"AlternateEndMarkClosesBlocks",
     [](AppinfoBuilder& c) {
         // The first 0x0B closes config, the next two close common and appinfo, and the last ends
         // the data in place of the usual END.
         return EntryData{c.open("appinfo") + c.open("config") + '\x0B' + c.open("common") +
                          c.text("name", "Alternate") + '\x0B' + '\x0B' + '\x0B'};
     },
     "Alternate", ""},
    {"EmptyNameIsNoName",
     [](AppinfoBuilder& c) {
         return EntryData{c.block("appinfo", c.block("common", c.text("name", ""))) + c.END};
     },
     std::nullopt, ""},
    {"NumberNameIsNoName",
     [](AppinfoBuilder& c) {
         // A name must be text; a number under that key is skipped without a warning, as the data
         // itself is in order.
         return EntryData{
             c.block("appinfo", c.block("common", c.int32("name", 5) + c.text("type", "Game"))) +
             c.END};
     },
     std::nullopt, ""},
    {"SixtyFourLevelsAreRead",
     [](AppinfoBuilder& c) {
         // The blocks appinfo and common are two levels and the nested ones 62 more, which makes
         // exactly the 64 that are allowed.
         return EntryData{
             c.block("appinfo", c.block("common", c.text("name", "Deep") + nested_blocks(c, 62))) +
             c.END};
     },
     "Deep", ""},
    {"SixtyFiveLevelsAreTooDeep",
     [](AppinfoBuilder& c) {
         std::string outer = c.open("appinfo") + c.open("common") + c.text("name", "Deep");
         // With appinfo and common already open, 62 more make 64 open blocks.
         for (int level = 0; level < 62; ++level)
             outer += c.open("n");
         // The type byte of the 65th block comes next, and the warning points at it. The data
         // after it is closed correctly, with 64 end marks for the open blocks and one for the
         // data, so depth is the one thing wrong.
         std::size_t fault_at = outer.size();
         return EntryData{outer + nested_blocks(c, 1) + std::string(64, c.END) + c.END, fault_at};
     },
     std::nullopt, "blocks nest deeper than 64 levels"},
    {"UnknownType",
     [](AppinfoBuilder& c) {
         std::string head = c.open("appinfo") + c.block("common", c.text("name", "Typed"));
         // The fault lies at the type byte itself, right behind the head. The size of an unknown
         // type cannot be told, so nothing after it can be read.
         return EntryData{head + '\x05' + c.key("wide") + std::string(4, 'w') + c.END + c.END,
                          head.size()};
     },
     std::nullopt, "unknown value type 0x05"},
    {"TextWithoutEndInTheData",
     [](AppinfoBuilder& c) {
         std::string head = c.open("appinfo") + c.open("common") + '\x01' + c.key("name");
         // The offset is where the text begins, behind its key, not where the data gives out.
         return EntryData{head + "Unended", head.size()};
     },
     std::nullopt, "the text runs past the end of its entry"},
    {"NumberCutByTheEndOfTheData",
     [](AppinfoBuilder& c) {
         std::string head = c.block("appinfo", c.block("common", c.text("name", "Cut"))) + '\x0A' +
                            c.key("releasedate");
         // Seven bytes are fewer than this value takes. As with text, the offset is that of the
         // value's first byte and not of its type or key.
         return EntryData{head + std::string(7, '\x01'), head.size()};
     },
     std::nullopt, "the value runs past the end of its entry"},
    {"BlocksLeftOpen",
     [](AppinfoBuilder& c) {
         std::string data = c.open("appinfo") + c.block("common", c.text("name", "Open"));
         // The common block is closed but appinfo is not, so the fault is noticed one past the
         // last byte, at the size of the data.
         return EntryData{data, data.size()};
     },
     std::nullopt, "the entry ends before its blocks are closed"},
    {"FaultAfterTheName",
     [](AppinfoBuilder& c) {
         std::string head = c.block("appinfo", c.block("common", c.text("name", "Later")));
         // By now the name is read and its blocks are closed, yet the fault at the root still
         // voids it.
         return EntryData{head + '\x04' + c.END, head.size()};
     },
     std::nullopt, "unknown value type 0x04"},
};

// Each entry sits between two good ones, which must stay readable whatever
// it holds.
class AppinfoEntryCase : public testing::TestWithParam<std::tuple<std::uint32_t, EntryCase>> {};

TEST_P(AppinfoEntryCase, NamesOrWarnsWithoutHarmingItsNeighbours)
{
    const auto& [magic, entry] = GetParam();
    AppinfoBuilder cache(magic);
    cache.add_app(6, "Before");
    // The builder's end is where the next entry will start, so this must be taken before app 7 is
    // added. Warnings count from the start of the file, so this sum is added to the case's own
    // offset.
    std::size_t data_start = cache.end_offset() + cache.entry_header_size();
    EntryData data = entry.data(cache);
    cache.add_entry(7, data.bytes).add_app(8, "After");
    Warnings warnings;
    EXPECT_EQ(look_up(cache.bytes(), {6, 7, 8}, warnings),
              (Names{{6, "Before"}, {7, entry.name}, {8, "After"}}));
    std::vector<std::string> expected;
    if (!entry.fault.empty())
        expected.push_back("app 7: " + entry.fault + " at offset " +
                           std::to_string(data_start + data.fault_at) + "; its name is not read");
    // Compares the whole list, so a case without a fault must give no warning and a case with one
    // must give exactly one.
    EXPECT_EQ(warnings.texts, expected);
}

INSTANTIATE_TEST_SUITE_P(
    AllVersions, AppinfoEntryCase,
    testing::Combine(testing::ValuesIn(VERSIONS), testing::ValuesIn(ENTRY_CASES)),
    [](const testing::TestParamInfo<std::tuple<std::uint32_t, EntryCase>>& info) {
        return std::string(std::get<1>(info.param).label) + "_magic_" +
               version_label(std::get<0>(info.param));
    });

// Whole files that are malformed, each with the one warning it gives and the
// names still found.
struct BrokenFile {
    std::string bytes;
    std::string warning;
};

struct FileCase {
    const char* label;
    std::function<BrokenFile()> build;
    Names names;
};

// Works on its own copy of the bytes and overwrites in place, so the length and all later offsets
// stay the same. The position must lie within the bytes, or replace throws.
std::string with_number_at(std::string bytes, std::size_t at, std::uint64_t value, int width)
{
    bytes.replace(at, static_cast<std::size_t>(width), little_endian(value, width));
    return bytes;
}

AppinfoBuilder two_apps(std::uint32_t magic)
{
    AppinfoBuilder cache(magic);
    cache.add_app(10, "Ten").add_app(20, "Twenty");
    return cache;
}

// The string table's offset in a cache of two_apps, and its count.
std::size_t table_offset(const AppinfoBuilder& cache)
{
    // The four bytes skipped are the closing app ID 0, which lies between the last entry and the
    // table.
    return cache.end_offset() + 4;
}
std::string table_count(const AppinfoBuilder& cache)
{
    // Reads just the lowest byte of the little-endian count, which is the full count as long as
    // the table holds fewer than 256 strings.
    return std::to_string(static_cast<unsigned char>(cache.string_table()[0]));
}

// These constants must stay above the tables that copy them: objects in one source file are
// initialized from top to bottom, and a table placed higher would copy them before they hold
// anything.
const std::string NO_NAMES = "; no names are read from it";
const Names NONE_OF_TWO = {{10, std::nullopt}, {20, std::nullopt}};
const Names BOTH_OF_TWO = {{10, "Ten"}, {20, "Twenty"}};

const FileCase FILE_CASES[] = {
    {"EmptyFile",
     [] {
         return BrokenFile{"", "the file ends inside its header" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"UnknownMagic",
     [] {
         return BrokenFile{with_number_at(two_apps(APPINFO_MAGIC_28).bytes(), 0, 0x07564426, 4),
                           "unknown format (magic 0x07564426)" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"HeaderCutBeforeTheStringTableOffset",
     [] {
         // The string table offset takes bytes 8 to 15 of the header, so 12 bytes keep half of it.
         return BrokenFile{two_apps(APPINFO_MAGIC_29).bytes().substr(0, 12),
                           "the file ends inside its header" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"StringTableOffsetPastTheEnd",
     [] {
         std::string bytes = two_apps(APPINFO_MAGIC_29).bytes();
         std::string size = std::to_string(bytes.size());
         // One past the file size is the smallest offset beyond the range that the warning states.
         return BrokenFile{with_number_at(bytes, 8, bytes.size() + 1, 8),
                           "the string table offset " + std::to_string(bytes.size() + 1) +
                               " lies outside the file (16 to " + size + ")" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"StringTableOffsetNegative",
     [] {
         std::string bytes = two_apps(APPINFO_MAGIC_29).bytes();
         // With all 64 bits set the offset reads as -1, which shows that it is taken as a signed
         // number.
         return BrokenFile{with_number_at(bytes, 8, ~std::uint64_t{0}, 8),
                           "the string table offset -1 lies outside the file (16 to " +
                               std::to_string(bytes.size()) + ")" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"StringTableOffsetInsideTheHeader",
     [] {
         std::string bytes = two_apps(APPINFO_MAGIC_29).bytes();
         return BrokenFile{with_number_at(bytes, 8, 4, 8),
                           "the string table offset 4 lies outside the file (16 to " +
                               std::to_string(bytes.size()) + ")" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"StringTableWithoutItsCount",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_29);
         std::size_t table = table_offset(cache);
         return BrokenFile{cache.bytes().substr(0, table + 3),
                           "the string table at offset " + std::to_string(table) +
                               " ends inside its count" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"StringTableCountBeyondItsBytes",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_29);
         std::size_t table = table_offset(cache);
         // The largest signed 32-bit count, far more strings than the bytes behind it could hold.
         return BrokenFile{with_number_at(cache.bytes(), table, 0x7FFFFFFF, 4),
                           "the string table at offset " + std::to_string(table) +
                               " ends before its 2147483647 strings do" + NO_NAMES};
     },
     NONE_OF_TWO},
    {"StringTableCutInsideItsLastString",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_29);
         std::string bytes = cache.bytes();
         std::string count = table_count(cache);
         // The last byte of the file belongs to the table's last string, so the table breaks off
         // there and the warning names the same number twice.
         return BrokenFile{bytes.substr(0, bytes.size() - 1),
                           "the string table at offset " + std::to_string(table_offset(cache)) +
                               " ends inside string " + count + " of " + count + NO_NAMES};
     },
     NONE_OF_TWO},
    {"KeyIndexOutsideTheStringTable",
     [] {
         AppinfoBuilder cache(APPINFO_MAGIC_29);
         cache.add_app(10, "Ten");
         // The key starts one byte into the data, behind the type byte. This has to be worked out
         // before app 15 is added.
         std::size_t key_at = cache.end_offset() + cache.entry_header_size() + 1;
         // As a signed 32-bit number 0xFFFFFFF0 is -16. The closing zero of the text is added as a
         // character, since a zero inside a literal would end it. Apps 10 and 20 must stay
         // readable around the bad entry.
         cache.add_entry(15, '\x01' + little_endian(0xFFFFFFF0, 4) + "x" + '\0' + cache.END)
             .add_app(20, "Twenty");
         return BrokenFile{cache.bytes(),
                           "app 15: the key index -16 lies outside the string table of " +
                               table_count(cache) + " strings at offset " + std::to_string(key_at) +
                               "; its name is not read"};
     },
     {{10, "Ten"}, {15, std::nullopt}, {20, "Twenty"}}},
    {"KeyIndexCutByTheEndOfTheEntry",
     [] {
         AppinfoBuilder cache(APPINFO_MAGIC_29);
         std::size_t key_at = cache.end_offset() + cache.entry_header_size() + 1;
         // A type byte and then one byte of a four-byte key index. The length is passed on its
         // own, so it does not depend on the literal's end.
         cache.add_entry(15, std::string("\x01\x01", 2)).add_app(20, "Twenty");
         return BrokenFile{cache.bytes(),
                           "app 15: the key runs past the end of its entry at offset " +
                               std::to_string(key_at) + "; its name is not read"};
     },
     {{15, std::nullopt}, {20, "Twenty"}}},
    {"EntryTooSmallForItsHeader",
     [] {
         AppinfoBuilder cache(APPINFO_MAGIC_28);
         std::size_t at = cache.end_offset();
         // The size field and the bytes behind it agree on 59, so the next entry starts where the
         // size leads and app 20 is still found.
         cache.add_raw(little_endian(15, 4) + little_endian(59, 4) + std::string(59, '\0'))
             .add_app(20, "Twenty");
         return BrokenFile{cache.bytes(), "app 15: its entry at offset " + std::to_string(at) +
                                              " (size 59) is too small for its header; its "
                                              "name is not read"};
     },
     {{15, std::nullopt}, {20, "Twenty"}}},
    {"EntryRunsPastTheEndOfTheFile",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_27);
         std::size_t at = cache.end_offset();
         std::string last = cache.entry(30, cache.app_items(30, "Thirty") + cache.END);
         std::string bytes = cache.add_raw(last).bytes();
         // Of the ten bytes cut, four are the closing app ID and six belong to app 30's entry. The
         // size in the warning leaves out the entry's first eight bytes, its app ID and the size
         // field.
         return BrokenFile{bytes.substr(0, bytes.size() - 10),
                           "the entry of app 30 at offset " + std::to_string(at) +
                               " runs past the end of the file (size " +
                               std::to_string(last.size() - 8) + ")"};
     },
     {{10, "Ten"}, {20, "Twenty"}, {30, std::nullopt}}},
    {"EntryRunsIntoTheStringTable",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_29);
         // The first entry starts at 16, behind the header, and its size follows its four-byte app
         // ID. As the size is what leads to the next entry, app 20 is lost along with app 10.
         return BrokenFile{with_number_at(cache.bytes(), 16 + 4, 0x10000, 4),
                           "the entry of app 10 at offset 16 runs into the string table (size "
                           "65536)"};
     },
     NONE_OF_TWO},
    {"EntryCutInsideItsHeader",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_28);
         std::size_t at = cache.end_offset();
         // Six bytes hold the whole app ID and half of the size, so the warning can still name the
         // app.
         return BrokenFile{cache.add_app(30, "Thirty").bytes().substr(0, at + 6),
                           "the entry of app 30 at offset " + std::to_string(at) +
                               " breaks off inside its header"};
     },
     BOTH_OF_TWO},
    {"EntriesWithoutTheClosingAppId",
     [] {
         AppinfoBuilder cache = two_apps(APPINFO_MAGIC_27);
         std::size_t at = cache.end_offset();
         return BrokenFile{cache.bytes().substr(0, at + 2), "the entries break off at offset " +
                                                                std::to_string(at) +
                                                                " without the closing app ID 0"};
     },
     BOTH_OF_TWO},
};

class AppinfoFileCase : public testing::TestWithParam<FileCase> {};

TEST_P(AppinfoFileCase, WarnsOnceAndKeepsOnlyWhatIsSound)
{
    BrokenFile file = GetParam().build();
    std::vector<AppId_t> apps;
    // The keys of the expected map are the apps to ask for, so a case that expects no name must
    // still list the app.
    for (const auto& [app, name] : GetParam().names)
        apps.push_back(app);
    Warnings warnings;
    EXPECT_EQ(look_up(file.bytes, apps, warnings), GetParam().names);
    EXPECT_EQ(warnings.texts, std::vector<std::string>{file.warning});
}

INSTANTIATE_TEST_SUITE_P(Malformed, AppinfoFileCase, testing::ValuesIn(FILE_CASES),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.label);
                         });

// What lies at the cache's path: its name for app 10 and the warnings.
struct PathCase {
    const char* label;
    std::function<void(const std::filesystem::path&)> place;
    std::optional<std::string> name;
    std::vector<std::string> warnings;
};

// The text "not a cache" starts with the bytes 6e 6f 74 20, which read as a little-endian number
// are 0x20746f6e, the magic in the warning. A path with nothing there is no fault and stays
// silent.
const PathCase PATH_CASES[] = {
    {"Cache",
     [](const std::filesystem::path& path) {
         write_file(path, AppinfoBuilder(APPINFO_MAGIC_29).add_app(10, "Ten").bytes());
     },
     "Ten",
     {}},
    {"Nothing", [](const std::filesystem::path&) {}, std::nullopt, {}},
    {"OtherFile",
     [](const std::filesystem::path& path) { write_file(path, "not a cache"); },
     std::nullopt,
     {"unknown format (magic 0x20746f6e)" + NO_NAMES}},
    {"Folder",
     [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
     std::nullopt,
     {"cannot be read: Is a directory"}},
};

class AppinfoPath : public testing::TestWithParam<PathCase> {};

TEST_P(AppinfoPath, IsReadInOneGoAndWarnsOnlyWhenItIsThereButUnusable)
{
    TempDir temp;
    GetParam().place(temp / "appinfo.vdf");
    Warnings warnings;
    AppinfoCache cache = open_appinfo_cache(temp / "appinfo.vdf", warnings.sink());
    // The name is a view, so the cache is kept in scope until the name has been compared.
    std::optional<std::string_view> name = appinfo_app_name(cache.index, 10, warnings.sink());
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, GetParam().name);
    EXPECT_EQ(warnings.texts, GetParam().warnings);
    // Only a cache that names something keeps its bytes for the process.
    EXPECT_EQ(cache.bytes != nullptr, GetParam().name.has_value());
}

INSTANTIATE_TEST_SUITE_P(WhatLiesThere, AppinfoPath, testing::ValuesIn(PATH_CASES),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
