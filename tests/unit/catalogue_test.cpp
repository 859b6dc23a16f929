/*
 * Pins down the catalogue's text format and its answers to what a backup held at a given run. The
 * first tests take single fields through escaping and back; the next build Catalogue values with
 * the entry helpers, write them with catalogue_text and read them again with parse_catalogue.
 * Malformed texts, made from one good record with a field swapped, must give a fault with its
 * line. The last tests skip the text for the most part and ask state_when_run_began and
 * current_state directly, comparing the entries they pick as short strings. Tests share only
 * constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "export/catalogue.hpp"

namespace {

using namespace std::string_literals;

// The four names run from earliest to latest, RUN_1B falling between RUN_1 and RUN_2. The state
// tests below rest on that order, so a changed value must keep its place in it.
const std::string RUN_1 = "2027-01-04T08-00-00Z";
const std::string RUN_1B = "2027-01-04T08-00-00Z-2";
const std::string RUN_2 = "2027-01-04T09-00-00Z";
const std::string RUN_3 = "2027-01-05T08-00-00Z";

std::string every_byte()
{
    std::string bytes;
    // The counter is an int because an eight-bit one would wrap to 0 before reaching 256 and the
    // loop would not end.
    for (int byte = 0; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

TEST(Catalogue, FieldsEscapeControlsPercentAndBytesThatAreNoUtf8AndNothingElse)
{
    struct EscapeCase {
        std::string text;
        std::string stored;
    };
    // Each case is checked in both directions, so the stored form must be exactly what the writer
    // makes as well as something the reader undoes. "%41" shows why the percent sign is escaped:
    // stored as "%2541" it comes back as "%41", where an unescaped "%41" would come back as "A".
    for (const EscapeCase& escape_case : {
             // The invalid sequences fail UTF-8 in different ways: C0 AF spells '/' in two bytes
             // instead of one, ED A0 80 would be the surrogate U+D800, F4 90 80 80 would be
             // U+110000, one past the last code point, and E6 9D lacks its third byte. The s
             // suffix keeps the text behind a NUL, and "bom" is a literal of its own because its
             // 'b' would otherwise be read as another hex digit of \xbf.
             EscapeCase{"", ""},
             EscapeCase{"save 1.sav", "save 1.sav"},
             EscapeCase{"a\tb\nc\rd", "a%09b%0Ac%0Dd"},
             EscapeCase{"100% done", "100%25 done"},
             EscapeCase{"%41", "%2541"},
             EscapeCase{"nul\0x"s, "nul%00x"},
             EscapeCase{"del\x7f", "del%7F"},
             EscapeCase{"Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xae", "Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xae"},
             EscapeCase{"latin1 caf\xe9", "latin1 caf%E9"},
             EscapeCase{"overlong \xc0\xaf", "overlong %C0%AF"},
             EscapeCase{"surrogate \xed\xa0\x80", "surrogate %ED%A0%80"},
             EscapeCase{"beyond \xf4\x90\x80\x80", "beyond %F4%90%80%80"},
             EscapeCase{"cut \xe6\x9d", "cut %E6%9D"},
             EscapeCase{"lone \x80", "lone %80"},
             EscapeCase{"\xef\xbb\xbf" "bom", "\xef\xbb\xbf" "bom"},
         }) {
        EXPECT_EQ(escape_catalogue_field(escape_case.text), escape_case.stored);
        EXPECT_EQ(unescape_catalogue_field(escape_case.stored), escape_case.text) << escape_case.stored;
    }
}

TEST(Catalogue, EveryByteSurvivesAFieldAloneAndTogether)
{
    std::string bytes = every_byte();
    // In ascending order no lead byte is followed by a continuation byte, and in the doubled text
    // FF is followed by 00, so no multi-byte character forms by chance and the bytes from 0x80 up
    // all take the escaped path.
    std::vector<std::string> texts{bytes, bytes + bytes};
    for (char byte : bytes)
        texts.emplace_back(1, byte);
    for (const std::string& text : texts) {
        std::string stored = escape_catalogue_field(text);
        for (char byte : stored) {
            // Where char is signed, a byte from 0x80 up is negative and would fail the comparison
            // with 0x20 although it is allowed in a field.
            auto value = static_cast<unsigned char>(byte);
            ASSERT_TRUE(value >= 0x20 && value != 0x7F) << stored;
        }
        EXPECT_EQ(unescape_catalogue_field(stored), text);
    }
}

TEST(Catalogue, StoredFieldsThatNoWriterMakesAreRefused)
{
    // Two kinds are refused: a '%' without two hex digits behind it, and raw bytes that the writer
    // would have escaped. The failure message escapes the field again so that control bytes stay
    // readable.
    for (std::string field : {"%"s, "a%4"s, "%G1"s, "%4g"s, "tab\there"s, "line\nbreak"s, "raw \xff"s,
                              "overlong \xc0\xaf"s, "nul\0"s, "del\x7f"s})
        EXPECT_FALSE(unescape_catalogue_field(field)) << escape_catalogue_field(field);
    // The writer makes upper-case digits, but the reader takes lower-case ones too, so reading and
    // rewriting a field can change its spelling.
    EXPECT_EQ(unescape_catalogue_field("lower %e9 upper %E9"), "lower \xe9 upper \xe9");
}

// Builds an entry whose size and SHA-1 both describe the five bytes "hello", so that tests name
// only the fields they are about. An empty run name means that the run is unknown or, for
// replaced_by, that nothing replaced the file.
CatalogueEntry entry(CatalogueKind kind, AppId_t app, std::string cloud_name, std::string path,
                     std::string copied_by, std::string replaced_by)
{
    CatalogueEntry made;
    made.kind = kind;
    made.app_id = app;
    made.account = 76561197960265733u;
    // The root is taken from the name before the next line moves the name away; the other way
    // round it would be worked out from a moved-from string.
    made.root = cloud_root_of(cloud_name);
    made.cloud_name = std::move(cloud_name);
    made.path = std::move(path);
    made.size = 5;
    made.sha1 = sha1_of("hello", 5);
    made.time = 1798963200;
    made.copied_by = std::move(copied_by);
    made.replaced_by = std::move(replaced_by);
    return made;
}

// A copy is the file in place, so replaced_by stays empty; the parser refuses a copy record that
// names a replacing run.
CatalogueEntry copy(AppId_t app, std::string cloud_name, std::string path, std::string copied_by)
{
    return entry(CatalogueKind::copy, app, std::move(cloud_name), std::move(path), std::move(copied_by), "");
}

CatalogueEntry version(AppId_t app, std::string cloud_name, std::string path, std::string copied_by,
                       std::string replaced_by)
{
    return entry(CatalogueKind::version, app, std::move(cloud_name), std::move(path), std::move(copied_by),
                 std::move(replaced_by));
}

// Compares the same eleven fields that entry() fills. A field added to CatalogueEntry has to be
// added here as well, or losing it on the way through the text would go unnoticed.
bool same_entry(const CatalogueEntry& a, const CatalogueEntry& b)
{
    return a.kind == b.kind && a.app_id == b.app_id && a.account == b.account && a.root == b.root &&
           a.cloud_name == b.cloud_name && a.path == b.path && a.size == b.size && a.sha1 == b.sha1 &&
           a.time == b.time && a.copied_by == b.copied_by && a.replaced_by == b.replaced_by;
}

TEST(Catalogue, TheTextIsExactAndInOneOrderWhateverTheOrderGiven)
{
    Catalogue catalogue;
    catalogue.apps = {{1004, "Harbour\tLights"}, {1001, "Example Quest"}};
    // Given out of order on purpose. The text sorts by app ID first, then puts the copy of a path
    // before its versions, and the versions by run with the unknown run first: the one replaced by
    // RUN_1 comes before the one replaced by RUN_2.
    catalogue.files = {
        version(1001, "save.sav", "1001 - Example Quest/save.sav", RUN_1, RUN_2),
        copy(1004, "%WinMyDocuments%/My Games/h.sav", "1004 - Harbour_Lights/%WinMyDocuments%/My Games/h.sav", ""),
        version(1001, "save.sav", "1001 - Example Quest/save.sav", "", RUN_1),
        copy(1001, "save.sav", "1001 - Example Quest/save.sav", RUN_2),
    };
    // Index 3 is the RUN_2 copy in the list above, so reordering that list would change another
    // entry. It covers the edge values: an empty file with the SHA-1 of no bytes, and a negative
    // time.
    catalogue.files[3].size = 0;
    catalogue.files[3].sha1 = sha1_of("", 0);
    catalogue.files[3].time = -1;
    // An empty run name is written as "-". The root stands without its percent signs, while in the
    // cloud name and the path each '%' becomes "%25".
    const std::string expected =
        "nimbex-catalogue\t1\n"
        "app\t1001\tExample Quest\n"
        "app\t1004\tHarbour%09Lights\n"
        "file\tcopy\t1001\t76561197960265733\t0\tsave.sav\t1001 - Example Quest/save.sav\t0\t"
        "da39a3ee5e6b4b0d3255bfef95601890afd80709\t-1\t2027-01-04T09-00-00Z\t-\n"
        "file\tversion\t1001\t76561197960265733\t0\tsave.sav\t1001 - Example Quest/save.sav\t5\t"
        "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\t1798963200\t-\t2027-01-04T08-00-00Z\n"
        "file\tversion\t1001\t76561197960265733\t0\tsave.sav\t1001 - Example Quest/save.sav\t5\t"
        "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\t1798963200\t2027-01-04T08-00-00Z\t2027-01-04T09-00-00Z\n"
        "file\tcopy\t1004\t76561197960265733\tWinMyDocuments\t%25WinMyDocuments%25/My Games/h.sav\t"
        "1004 - Harbour_Lights/%25WinMyDocuments%25/My Games/h.sav\t5\t"
        "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\t1798963200\t-\t-\n";
    EXPECT_EQ(catalogue_text(catalogue), expected);

    CatalogueReading reading = parse_catalogue(expected);
    // The streamed message is evaluated only when the assertion fails, which is when there is a
    // fault to dereference.
    ASSERT_FALSE(reading.fault) << reading.fault->line << ": " << reading.fault->what;
    EXPECT_EQ(catalogue_text(reading.catalogue), expected);
}

TEST(Catalogue, NamesOfAnyBytesReadBackAsWritten)
{
    std::string bytes = every_byte();
    Catalogue catalogue;
    catalogue.apps = {{7, bytes}, {8, ""}};
    for (std::string name : {"tab\tname"s, "new\nline"s, "100%"s, "\xff\xfe"s, bytes, "\\back"s, "#hash"s}) {
        std::string path = "7 - x/" + name;
        // "7 - x/" is six characters long, so the replacement starts at the name and leaves the
        // folder's own '/' alone. A '/' in the name would split it into further components, and
        // the parser refuses a backslash or a NUL in a path.
        std::replace(path.begin() + 6, path.end(), '/', '_');
        std::replace(path.begin() + 6, path.end(), '\\', '_');
        std::replace(path.begin() + 6, path.end(), '\0', '_');
        if (path.ends_with('.'))
            path += 'x';
        catalogue.files.push_back(copy(7, name, path, RUN_1));
        catalogue.files.push_back(version(7, name, path, "", RUN_1));
    }
    // Bytes 32 to 36 are the space and !"#$, which end just before '%' (37), the character that
    // would close the root early. The root is set to the same five bytes because the parser
    // refuses a name that does not lie in its root.
    catalogue.files.push_back(copy(8, '%' + bytes.substr(32, 5) + "%/" + bytes, "8 - /root", RUN_2));
    catalogue.files.back().root = bytes.substr(32, 5);

    std::string text = catalogue_text(catalogue);
    CatalogueReading reading = parse_catalogue(text);
    ASSERT_FALSE(reading.fault) << reading.fault->line << ": " << reading.fault->what;
    EXPECT_EQ(catalogue_text(reading.catalogue), text);
    ASSERT_EQ(reading.catalogue.apps.size(), 2u);
    EXPECT_EQ(reading.catalogue.apps[0].name, bytes);
    ASSERT_EQ(reading.catalogue.files.size(), catalogue.files.size());
    // The writer sorts the entries, so they are searched for rather than compared by index. As the
    // written entries all differ, the equal sizes checked above make this a one-to-one match.
    for (const CatalogueEntry& written : catalogue.files)
        EXPECT_TRUE(std::any_of(reading.catalogue.files.begin(), reading.catalogue.files.end(),
                                [&written](const CatalogueEntry& read) { return same_entry(read, written); }))
            << escape_catalogue_field(written.cloud_name);
}

const std::string HEAD = "nimbex-catalogue\t1\napp\t1001\tExample Quest\n";
const std::string GOOD_FILE = "file\tcopy\t1001\t5\t0\ts.sav\t1001 - Example Quest/s.sav\t5\t"
                              "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\t1798963200\t2027-01-04T08-00-00Z\t-\n";

// The good file record with one field replaced.
std::string file_with(std::size_t field, const std::string& value)
{
    std::vector<std::string> fields;
    // Without its line end, the last field is a bare "-"; the newline is put back when the record
    // is joined again.
    std::string record = GOOD_FILE.substr(0, GOOD_FILE.size() - 1);
    for (std::size_t start = 0;;) {
        std::size_t end = record.find('\t', start);
        // With no further tab, end is npos and substr takes the rest of the record, which is the
        // last field.
        fields.push_back(record.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Fields count from 0, the word "file", to 11, the replacing run. The value goes in as stored
    // text, unescaped: "a%00b" reaches the parser as an escape, and "-\t" adds a thirteenth field.
    fields[field] = value;
    std::string text;
    // The tab is left out while text is still empty, which holds for the first field only as long
    // as that field is not itself empty.
    for (const std::string& each : fields)
        text += (text.empty() ? "" : "\t") + each;
    return text + '\n';
}

TEST(Catalogue, WhatIsNotTheFormatIsAFaultWithItsLineAndWhatWasReadBeforeIt)
{
    struct FaultCase {
        std::string text;
        int line;
        std::string what;
    };
    // Copied by RUN_2 but replaced by RUN_1, an hour earlier. Both names are valid by themselves;
    // only their order is at fault.
    const std::string version_record =
        "file\tversion\t1001\t5\t0\ts.sav\t1001 - Example Quest/s.sav\t5\t"
        "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\t1798963200\t2027-01-04T09-00-00Z\t2027-01-04T08-00-00Z\n";
    // The expected text need only occur somewhere in the message, so a case can give just the part
    // that tells its fault from the others.
    for (const FaultCase& fault_case : {
             // Numbers are refused when they overflow: 4294967296 is 2^32, one more than a 32-bit
             // app ID holds, and the twenty nines exceed 64 bits, so they count as no number
             // rather than as a newer format. Paths are judged after unescaping, which is why
             // "%5C%5Cserver" is refused for its backslashes. A last line without its newline
             // counts as cut short even when its fields are complete.
             FaultCase{"", 1, "empty"},
             FaultCase{"nimbex-catalogue\t1", 1, "cut short"},
             FaultCase{"nimbex-catalog\t1\n", 1, "not a nimbex catalogue"},
             FaultCase{"\xef\xbb\xbfnimbex-catalogue\t1\n", 1, "not a nimbex catalogue"},
             FaultCase{"nimbex-catalogue\t2\n", 1, "format 2 is newer than this nimbex reads (1)"},
             FaultCase{"nimbex-catalogue\t0\n", 1, "not a number from 1"},
             FaultCase{"nimbex-catalogue\t+1\n", 1, "not a number from 1"},
             FaultCase{"nimbex-catalogue\t99999999999999999999\n", 1, "not a number from 1"},
             FaultCase{"nimbex-catalogue\t1\t\n", 1, "not a nimbex catalogue"},
             FaultCase{HEAD + GOOD_FILE.substr(0, GOOD_FILE.size() - 1), 3, "cut short"},
             FaultCase{HEAD + "apps\t1\tx\n", 3, "no known kind: apps"},
             FaultCase{HEAD + "app\t1001\tagain\n", 3, "a second record of app 1001"},
             FaultCase{HEAD + "app\t-1\tx\n", 3, "the app ID is not a number"},
             FaultCase{HEAD + "app\t4294967296\tx\n", 3, "the app ID is not a number"},
             FaultCase{HEAD + "app\t1\tx\ty\n", 3, "3 fields, not 4"},
             FaultCase{HEAD + "app\t1\tx\r\n", 3, "not escaped"},
             FaultCase{HEAD + GOOD_FILE + GOOD_FILE, 4, "a second record of the file at 1001 - Example Quest/s.sav"},
             FaultCase{HEAD + file_with(1, "link"), 3, "none of copy, version and displaced"},
             FaultCase{HEAD + file_with(2, "1002"), 3, "app 1002 has no app record before its files"},
             FaultCase{HEAD + file_with(3, "0x5"), 3, "the account is not a number"},
             FaultCase{HEAD + file_with(4, "%25x"), 3, "not a root's name"},
             FaultCase{HEAD + file_with(4, "WinMyDocuments"), 3, "does not lie in its root %WinMyDocuments%"},
             FaultCase{HEAD + file_with(5, ""), 3, "the cloud name is empty"},
             FaultCase{HEAD + file_with(6, ""), 3, "is empty"},
             FaultCase{HEAD + file_with(6, "../outside.sav"), 3, "\"..\" component"},
             FaultCase{HEAD + file_with(6, "a/../../outside.sav"), 3, "\"..\" component"},
             FaultCase{HEAD + file_with(6, "a/./b"), 3, "\"..\" component"},
             FaultCase{HEAD + file_with(6, "a//b"), 3, "\"..\" component"},
             FaultCase{HEAD + file_with(6, "a/"), 3, "\"..\" component"},
             FaultCase{HEAD + file_with(6, "/etc/passwd"), 3, "is absolute"},
             FaultCase{HEAD + file_with(6, "C:\\Windows\\win.ini"), 3, "holds a '\\'"},
             FaultCase{HEAD + file_with(6, "%5C%5Cserver%5Cshare"), 3, "holds a '\\'"},
             FaultCase{HEAD + file_with(6, ".nimbex-versions/2027-01-04T08-00-00Z/x"), 3, "starts with '.'"},
             FaultCase{HEAD + file_with(6, "a%00b"), 3, "holds a NUL byte"},
             FaultCase{HEAD + file_with(7, "-5"), 3, "the size is not a number"},
             FaultCase{HEAD + file_with(7, "5 "), 3, "the size is not a number"},
             FaultCase{HEAD + file_with(8, "AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D"), 3, "40 lower-case"},
             FaultCase{HEAD + file_with(8, "aaf4c61d"), 3, "40 lower-case"},
             FaultCase{HEAD + file_with(9, "yesterday"), 3, "the time is not a number"},
             FaultCase{HEAD + file_with(10, "latest"), 3, "copied by is neither a run's name nor -: latest"},
             FaultCase{HEAD + file_with(10, "../.."), 3, "copied by is neither"},
             FaultCase{HEAD + file_with(11, RUN_2), 3, "a copy names a run that replaced it"},
             FaultCase{HEAD + file_with(1, "version"), 3, "a kept file names no run that replaced it"},
             FaultCase{HEAD + version_record, 3, "replaced no later than it was copied"},
             FaultCase{HEAD + file_with(11, "-\t"), 3, "12 fields, not 13"},
         }) {
        CatalogueReading reading = parse_catalogue(fault_case.text);
        // Stops the test here because the checks that follow dereference the fault.
        ASSERT_TRUE(reading.fault) << escape_catalogue_field(fault_case.text);
        EXPECT_EQ(reading.fault->line, fault_case.line) << escape_catalogue_field(fault_case.text);
        EXPECT_NE(reading.fault->what.find(fault_case.what), std::string::npos)
            << reading.fault->what << " for " << escape_catalogue_field(fault_case.text);
        if (fault_case.line > 2) {
            EXPECT_EQ(reading.catalogue.apps.size(), 1u) << escape_catalogue_field(fault_case.text);
        }
    }
}

TEST(Catalogue, CommentsAndEmptyLinesAreIgnoredAndCopiesOfUnknownRunsRead)
{
    // The "-" for the copying run must come back as the empty string, the form in which the state
    // functions take an unknown run.
    CatalogueReading reading = parse_catalogue(HEAD + "# by hand\n\n" + file_with(10, "-") + "#\n");
    ASSERT_FALSE(reading.fault) << reading.fault->what;
    ASSERT_EQ(reading.catalogue.files.size(), 1u);
    EXPECT_EQ(reading.catalogue.files[0].copied_by, "");
    EXPECT_EQ(reading.catalogue.files[0].time, 1798963200);
}

TEST(Catalogue, RootsAreReadFromTheCloudNamesPrefix)
{
    // A root needs '%' as the first character, a name that is neither empty nor holds a '/', then
    // "%/" and something behind it. "%Root%/" fails only on the last point and "50%/x" on the
    // first; names without a root give "0".
    for (auto [name, root] : {std::pair{"save.sav", "0"}, std::pair{"%WinMyDocuments%/a/b.sav", "WinMyDocuments"},
                              std::pair{"%GameInstall%/x", "GameInstall"}, std::pair{"%%/x", "0"},
                              std::pair{"%Root%", "0"}, std::pair{"%Root%/", "0"}, std::pair{"%a/b%/x", "0"},
                              std::pair{"%Root%x/y", "0"}, std::pair{"50%/x", "0"}})
        EXPECT_EQ(cloud_root_of(name), root) << name;
}

TEST(Catalogue, RunsOrderByTheirFoldersAndTheUnknownComesFirst)
{
    std::vector<std::string> ordered{"", RUN_1, RUN_1B, RUN_2, RUN_3};
    // Comparing all 25 pairs, those of a run with itself included, checks that the order is
    // strict: a run does not come before itself.
    for (std::size_t a = 0; a < ordered.size(); ++a)
        for (std::size_t b = 0; b < ordered.size(); ++b)
            EXPECT_EQ(run_before(ordered[a], ordered[b]), a < b) << ordered[a] << " " << ordered[b];
    // The suffix is compared as a number; as text, "-10" would come before "-9".
    EXPECT_TRUE(run_before("2027-01-04T08-00-00Z-9", "2027-01-04T08-00-00Z-10"));
}

// Turns each entry into "app:cloud name@location" and keeps the order given, so the comparisons
// below check the order of a state as well as its contents.
std::vector<std::string> locations(const std::vector<const CatalogueEntry*>& state)
{
    std::vector<std::string> found;
    for (const CatalogueEntry* entry : state)
        found.push_back(std::to_string(entry->app_id) + ":" + entry->cloud_name + "@" + entry_location(*entry));
    return found;
}

TEST(Catalogue, TheStateWhenARunBeganIsWhatTheBackupHeldThen)
{
    const std::string Q = "1001 - Example Quest/";
    Catalogue catalogue;
    catalogue.apps = {{1001, "Example Quest"}, {2001, "Other"}};
    // The expected states follow one rule: at each path, the entry with the earliest replacement
    // not before the run counts, a copy being replaced last of all, and it is in the state only if
    // it was copied before the run. For e.sav at RUN_1 that is the version replaced by RUN_2,
    // which RUN_1 itself copied, so e.sav is absent even though its copy is of an unknown run.
    catalogue.files = {
        // a.sav: copied by RUN_1, replaced by RUN_2 and again by RUN_3.
        version(1001, "a.sav", Q + "a.sav", RUN_1, RUN_2),
        version(1001, "a.sav", Q + "a.sav", RUN_2, RUN_3),
        copy(1001, "a.sav", Q + "a.sav", RUN_3),
        // b.sav: from before the catalogue, never replaced.
        copy(1001, "b.sav", Q + "b.sav", ""),
        // c.sav: first copied by RUN_2.
        copy(1001, "c.sav", Q + "c.sav", RUN_2),
        // d.sav: from before the catalogue, its earlier version adopted from RUN_1B's folder.
        version(1001, "d.sav", Q + "d.sav", "", RUN_1B),
        copy(1001, "d.sav", Q + "d.sav", ""),
        // e.sav: copied by RUN_1, replaced by a run killed in RUN_2 whose copy was found later.
        version(1001, "e.sav", Q + "e.sav", RUN_1, RUN_2),
        copy(1001, "e.sav", Q + "e.sav", ""),
        // Another app's file at a path of its own; and a file of a game folder renamed in RUN_2.
        copy(2001, "a.sav", "2001 - Other/a.sav", RUN_1),
        copy(1001, "f.sav", "1001 - Old Name/f.sav", RUN_1),
        copy(1001, "f.sav", Q + "f.sav", RUN_2),
    };
    auto at = [&catalogue](const std::string& run) { return locations(state_when_run_began(catalogue, run)); };
    // A version lies below this folder under the name of the run that replaced it, not of the run
    // that copied it.
    const std::string V = ".nimbex-versions/";
    // What RUN_1 copied is not yet there when it begins. Only files from before the catalogue
    // remain, d.sav as the version that RUN_1B was to replace.
    EXPECT_EQ(at(RUN_1), (std::vector<std::string>{"1001:b.sav@" + Q + "b.sav", "1001:d.sav@" + V + RUN_1B + "/" + Q + "d.sav"}));
    EXPECT_EQ(at(RUN_1B), (std::vector<std::string>{"1001:a.sav@" + V + RUN_2 + "/" + Q + "a.sav",
                                                    "1001:b.sav@" + Q + "b.sav",
                                                    "1001:d.sav@" + V + RUN_1B + "/" + Q + "d.sav",
                                                    "1001:e.sav@" + V + RUN_2 + "/" + Q + "e.sav",
                                                    "2001:a.sav@2001 - Other/a.sav",
                                                    "1001:f.sav@1001 - Old Name/f.sav"}));
    // Only d.sav differs from the state at RUN_1B: its version was replaced by then, so the copy
    // in place counts. What RUN_2 itself copies, c.sav and the new path of f.sav, is still
    // missing.
    EXPECT_EQ(at(RUN_2), (std::vector<std::string>{"1001:a.sav@" + V + RUN_2 + "/" + Q + "a.sav",
                                                   "1001:b.sav@" + Q + "b.sav", "1001:d.sav@" + Q + "d.sav",
                                                   "1001:e.sav@" + V + RUN_2 + "/" + Q + "e.sav",
                                                   "2001:a.sav@2001 - Other/a.sav",
                                                   "1001:f.sav@1001 - Old Name/f.sav"}));
    // The old path of f.sav still has its copy in the catalogue, but the same cloud file has a
    // later copy at the new path, and only that one is listed.
    EXPECT_EQ(at(RUN_3), (std::vector<std::string>{"1001:a.sav@" + V + RUN_3 + "/" + Q + "a.sav",
                                                   "1001:b.sav@" + Q + "b.sav", "1001:c.sav@" + Q + "c.sav",
                                                   "1001:d.sav@" + Q + "d.sav", "1001:e.sav@" + Q + "e.sav",
                                                   "2001:a.sav@2001 - Other/a.sav", "1001:f.sav@" + Q + "f.sav"}));
    EXPECT_EQ(locations(current_state(catalogue)),
              (std::vector<std::string>{"1001:a.sav@" + Q + "a.sav", "1001:b.sav@" + Q + "b.sav",
                                        "1001:c.sav@" + Q + "c.sav", "1001:d.sav@" + Q + "d.sav",
                                        "1001:e.sav@" + Q + "e.sav", "2001:a.sav@2001 - Other/a.sav",
                                        "1001:f.sav@" + Q + "f.sav"}));
}

TEST(Catalogue, AFileReplacedByAnotherAppsFileIsNoLongerInTheState)
{
    Catalogue catalogue;
    catalogue.apps = {{100, "A"}, {200, "B"}};
    // Both apps use the same path, so app 200's copy ends app 100's file there although the two
    // are different cloud files.
    catalogue.files = {version(100, "save.dat", "save.dat", RUN_1, RUN_2), copy(200, "save.dat", "save.dat", RUN_2)};
    EXPECT_EQ(locations(state_when_run_began(catalogue, RUN_2)),
              (std::vector<std::string>{"100:save.dat@.nimbex-versions/" + RUN_2 + "/save.dat"}));
    EXPECT_EQ(locations(state_when_run_began(catalogue, RUN_3)), (std::vector<std::string>{"200:save.dat@save.dat"}));
}

TEST(Catalogue, AFileARestoreDisplacedBelongsToTheStateOfThatRestoreAlone)
{
    Catalogue catalogue;
    catalogue.apps = {{100, "A"}};
    // The displaced file and the copy share a path, and both are of an unknown run. Treated as an
    // ordinary version, the displaced one would also be picked for RUN_1; it must be picked for
    // RUN_2 only, with the copy standing both before and after.
    catalogue.files = {copy(100, "s.dat", "100 - A/s.dat", ""),
                       entry(CatalogueKind::displaced, 100, "s.dat", "100 - A/s.dat", "", RUN_2)};
    const std::vector<std::string> copy_only{"100:s.dat@100 - A/s.dat"};
    EXPECT_EQ(locations(state_when_run_began(catalogue, RUN_1)), copy_only);
    EXPECT_EQ(locations(state_when_run_began(catalogue, RUN_2)),
              (std::vector<std::string>{"100:s.dat@.nimbex-versions/" + RUN_2 + "/100 - A/s.dat"}));
    EXPECT_EQ(locations(state_when_run_began(catalogue, RUN_3)), copy_only);
    EXPECT_EQ(locations(current_state(catalogue)), copy_only);
    // Cuts out the last record, from the last "file\t" to the end of the text, which also shows
    // that a displaced file is sorted behind the copy at its path.
    EXPECT_EQ(catalogue_text(catalogue).substr(catalogue_text(catalogue).rfind("file\t")),
              "file\tdisplaced\t100\t76561197960265733\t0\ts.dat\t100 - A/s.dat\t5\t"
              "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\t1798963200\t-\t" + RUN_2 + "\n");
}

}  // namespace
