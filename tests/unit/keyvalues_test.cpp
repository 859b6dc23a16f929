/*
 * Checks that KeyValues text becomes the expected tree of blocks and texts, and that broken input
 * yields the entries before the fault together with one fault that names its line. Most tests
 * parse a text and compare the one-line form that dump makes of the tree. Faults are followed
 * further, through parse_keyvalues_file to the problem hook, which keep_warning uses to collect
 * warnings in a shared list that the fixture empties before each of its tests. The last tests
 * stand at and beyond the limits on size, depth and entry count, and feed in cut and random bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "local_client/data_file.hpp"
#include "local_client/keyvalues.hpp"
#include "local_client/problems.hpp"

namespace {

// The tree in one line: key=text; for a text, key{...} for a block.
std::string dump(const KeyValue& block)
{
    // Entries keep their order and the spelling of their keys, and blocks recurse: "k v b{x y}"
    // gives "k=v;b{x=y;}". A block has no ';' after it, so an empty block "b{}" and an empty text
    // "b=;" stay distinct.
    std::string out;
    for (const KeyValue& entry : block.entries)
        out += entry.key + (entry.is_block ? '{' + dump(entry) + '}' : "=" + entry.text + ";");
    return out;
}

// Filled by keep_warning while it is the hook. A test that compares this list needs it emptied
// beforehand, as KeyValuesFaults::SetUp does.
std::vector<std::string> warnings;

void keep_warning(int severity, const char* text)
{
    // The severity goes in front of the text, so one string comparison covers both.
    warnings.push_back(std::to_string(severity) + " " + text);
}

const char* const LOGIN_USERS = R"("users"
{
	"76561197960265733"
	{
		"AccountName"		"tester"
		"PersonaName"		"Tester"
		"RememberPassword"		"1"
		"MostRecent"		"1"
		"Timestamp"		"1725770071"
	}
}
)";

TEST(KeyValues, ReadsTheClientsFiles)
{
    KeyValuesDocument document = parse_keyvalues(LOGIN_USERS);
    EXPECT_FALSE(document.fault);
    EXPECT_EQ(dump(document.root),
              "users{76561197960265733{AccountName=tester;PersonaName=Tester;RememberPassword=1;"
              "MostRecent=1;Timestamp=1725770071;}}");
    const KeyValue* account = find_block(*find_block(document.root, "users"), "76561197960265733");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->line, 3);
    EXPECT_EQ(*find_text(*account, "personaname"), "Tester");

    // In this raw string the file's doubled backslashes stand as they are; the reader turns each
    // pair into one, as the dump below shows. The empty label stays an entry with an empty text.
    KeyValuesDocument libraries = parse_keyvalues(R"("libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
		"label"		""
		"apps"
		{
			"228980"		"839319773"
		}
	}
	"1"
	{
		"path"		"D:\\SteamLibrary"
	}
})");
    EXPECT_FALSE(libraries.fault);
    EXPECT_EQ(dump(libraries.root), "libraryfolders{0{path=C:\\Program Files (x86)\\Steam;label=;"
                                    "apps{228980=839319773;}}1{path=D:\\SteamLibrary;}}");

    // In this form a library is a plain text under its number and not a block with a "path", and
    // the tree keeps that difference for the caller to handle.
    KeyValuesDocument old_form = parse_keyvalues(
        "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1629858536\"\n"
        "\t\"ContentStatsID\"\t\t\"-4323\"\n\t\"1\"\t\t\"D:\\\\SteamLibrary\"\n}\n");
    EXPECT_FALSE(old_form.fault);
    EXPECT_EQ(dump(old_form.root),
              "LibraryFolders{TimeNextStatsReport=1629858536;ContentStatsID=-4323;1=D:\\SteamLibrary;}");
}

struct ReadCase {
    const char* name;
    std::string text;
    std::string tree;
};

void PrintTo(const ReadCase& read_case, std::ostream* out)
{
    *out << read_case.name;
}

class KeyValuesRules : public testing::TestWithParam<ReadCase> {};

TEST_P(KeyValuesRules, ReadTheTree)
{
    KeyValuesDocument document = parse_keyvalues(GetParam().text);
    // The message is evaluated only when the check fails, which is when there is a fault to read
    // from.
    EXPECT_FALSE(document.fault) << document.fault->what;
    EXPECT_EQ(dump(document.root), GetParam().tree);
}

// Conditionals in brackets are skipped and not evaluated, so entries for $WIN32 and !$X360 are
// both kept. A directive goes together with its value and in any letter case, but "#included" is
// an ordinary key. A backslash is dropped only in the escapes for backslash, quote, line end and
// tab; "\q" keeps it. The case with a zero byte gives its lengths, 10 and 7, because a plain
// literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValuesRules,
    testing::Values(
        ReadCase{"Empty", "", ""},
        ReadCase{"OnlySpaceAndComments", " \t\r\n// nothing\n\v\f", ""},
        ReadCase{"Quoted", "\"k\" \"v w\"", "k=v w;"},
        ReadCase{"Bare", "k v\nb{x y}", "k=v;b{x=y;}"},
        ReadCase{"BareEndsAtBracesAndQuotes", "k\"v\"b{x\"y\"}", "k=v;b{x=y;}"},
        ReadCase{"EmptyQuoted", "\"\" \"\"", "=;"},
        ReadCase{"MultiLineString", "\"k\" \"a\nb\"", "k=a\nb;"},
        ReadCase{"Escapes", R"("k" "a\\b\"c\nd\te")", "k=a\\b\"c\nd\te;"},
        ReadCase{"OtherBackslashesStay", R"("k" "C:\Games\x" "n" "\q")", "k=C:\\Games\\x;n=\\q;"},
        ReadCase{"BackslashBeforeClosingQuoteOfPath", R"("k" "D:\\" "n" "1")", "k=D:\\;n=1;"},
        ReadCase{"Comments", "// top\n\"k\" \"v\" // after\n\"b\" // before block\n{ // in\n}\n",
                 "k=v;b{}"},
        ReadCase{"SlashesInsideTokens", "\"k\" \"http://x\" u http://y", "k=http://x;u=http://y;"},
        ReadCase{"ConditionalAfterValue", "\"k\" \"v\" [$WIN32]\n\"n\" \"w\" [!$X360]", "k=v;n=w;"},
        ReadCase{"ConditionalBeforeBlock", "\"b\" [$WIN32]\n{\n\"k\" \"v\"\n}", "b{k=v;}"},
        ReadCase{"ConditionalAfterBlock", "\"b\" { } [$OSX] \"k\" \"v\"", "b{}k=v;"},
        ReadCase{"Directives", "#include \"a.vdf\"\n#base \"b.vdf\"\n\"k\" \"v\"\n#BASE x", "k=v;"},
        ReadCase{"KeyThatOnlyStartsLikeADirective", "#included v", "#included=v;"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF\"k\" \"v\"", "k=v;"},
        ReadCase{"DuplicatesAreAllKept", "\"k\" \"1\" \"K\" \"2\"", "k=1;K=2;"},
        ReadCase{"BinaryBytesInText", std::string("\"k\" \"\x01\xff\x00z\"", 10),
                 std::string("k=\x01\xff\x00z;", 7)}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Quoted texts long enough to be looked at many bytes a step read as short
// ones do, wherever in them an escape, a line end or a lone backslash stands.
TEST(KeyValues, LongQuotedTextsReadAsShortOnes)
{
    // What is put into the long text, what the reader should make of it, and how many line ends it
    // adds to the count.
    struct Inside {
        std::string written;
        std::string read;
        int lines;
    };
    for (const Inside& inside : {Inside{"\\\"", "\"", 0}, Inside{"\\n", "\n", 0}, Inside{"\n", "\n", 1},
                                 Inside{"\\q", "\\q", 0}, Inside{"", "", 0}}) {
        // The piece moves through all 41 positions among 40 filler bytes, so it falls on each
        // offset within a step and across the border of two steps.
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text = std::string(at, 'a') + inside.written + std::string(40 - at, 'b');
            std::string expected = std::string(at, 'a') + inside.read + std::string(40 - at, 'b');
            // The text is read once as a value and once as a key. The spaces at the end leave
            // enough bytes after the last quote for a wide step there too.
            KeyValuesDocument document =
                parse_keyvalues("\"k\" \"" + text + "\"\n\"" + text + "\" \"v\"" + std::string(20, ' '));
            ASSERT_FALSE(document.fault) << at;
            EXPECT_EQ(dump(document.root), "k=" + expected + ";" + expected + "=v;") << at;
            ASSERT_EQ(document.root.entries.size(), 2u);
            EXPECT_EQ(document.root.entries[1].line, 2 + inside.lines) << at;
            KeyValuesDocument cut = parse_keyvalues("\"k\" \"v\"\n\"k\" \"" + text + std::string(20, ' '));
            ASSERT_TRUE(cut.fault) << at;
            EXPECT_EQ(cut.fault->line, 2);
            EXPECT_EQ(cut.fault->what, "unterminated string");
        }
    }
}

TEST(KeyValues, KeysMatchInAnyCaseAndTheFirstOfDuplicatesCounts)
{
    KeyValuesDocument document =
        parse_keyvalues("\"AppState\" { \"appID\" \"1\" \"APPID\" \"2\" \"name\" {} \"Name\" \"x\" }");
    const KeyValue* state = find_block(document.root, "appstate");
    ASSERT_TRUE(state);
    EXPECT_EQ(*find_text(*state, "appid"), "1");
    // The first "name" is a block, so there is no text "name" at all.
    EXPECT_EQ(find_text(*state, "NAME"), nullptr);
    EXPECT_TRUE(find_block(*state, "name"));
    std::vector<std::string> distinct;
    for (const KeyValue* entry : distinct_entries(*state))
        distinct.push_back(entry->key + "=" + entry->text);
    // The first entry of a name wins whatever its kind: "APPID" is dropped for "appID", and the
    // text "Name" for the block "name", whose own text is empty.
    EXPECT_EQ(distinct, (std::vector<std::string>{"appID=1", "name="}));
}

// A broken text, the line and wording of its fault, and the dump of what must survive. A line of 0
// would stand for a warning without a line number.
struct FaultCase {
    const char* name;
    std::string text;
    int line;
    std::string what;
    std::string kept;
};

void PrintTo(const FaultCase& fault_case, std::ostream* out)
{
    *out << fault_case.name;
}

class KeyValuesFaults : public testing::TestWithParam<FaultCase> {
protected:
    // Problems left over from an earlier test in this process go elsewhere.
    void SetUp() override
    {
        set_problem_hook([](int, const char*) {});
        warnings.clear();
    }
    // Takes keep_warning out again so that later tests in this process do not write into the
    // shared list.
    void TearDown() override { set_problem_hook(nullptr); }
};

TEST_P(KeyValuesFaults, KeepWhatCameBeforeAndBecomeOneWarning)
{
    const FaultCase& fault = GetParam();
    // The name is just a label for the warning, since the text is passed in beside it and no such
    // file has to exist.
    std::string file = std::string("faults/") + fault.name + ".vdf";
    set_problem_hook(keep_warning);
    KeyValue root = parse_keyvalues_file(file, fault.text);
    EXPECT_EQ(dump(root), fault.kept);
    std::string where = fault.line ? file + ":" + std::to_string(fault.line) : file;
    // The list must hold this one warning and nothing else, so a fault that was reported twice
    // would fail.
    EXPECT_EQ(warnings, std::vector<std::string>{"1 " + where + ": warning: " + fault.what});
}

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

std::string nested(std::size_t depth)
{
    return repeated("k\n{\n", depth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValuesFaults,
    testing::Values(
        FaultCase{"UnterminatedString", "\"a\" \"1\"\n\"b\" \"never closed\n\n", 2,
                  "unterminated string", "a=1;"},
        FaultCase{"UnterminatedKey", "\"a\" \"1\"\n\"b", 2, "unterminated string", "a=1;"},
        FaultCase{"EscapedClosingQuote", "\"a\" \"C:\\\"\n", 1, "unterminated string", ""},
        FaultCase{"UnterminatedBlock", "\"a\"\n{\n\t\"b\" \"1\"\n\t\"c\"\n\t{\n", 5,
                  "unterminated block", "a{b=1;c{}}"},
        FaultCase{"MissingValueAtEnd", "\"a\" \"1\"\n\"b\"\n", 2, "missing value", "a=1;"},
        FaultCase{"MissingValueInBlock", "\"a\"\n{\n\t\"b\"\n}\n", 3, "missing value", "a{}"},
        FaultCase{"StrayClosingBrace", "\"a\" \"1\"\n}\n\"b\" \"2\"", 2, "'}' closes no block",
                  "a=1;"},
        FaultCase{"BlockWithoutKey", "\"a\" \"1\"\n{ \"b\" \"2\" }", 2, "block without a key",
                  "a=1;"},
        FaultCase{"TooDeep", nested(65) + "\"x\" \"y\"", 130, "nesting deeper than 64 levels",
                  repeated("k{", 64) + repeated("}", 64)}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(KeyValuesFaults, ATextLargerThan64MiBIsNotRead)
{
    // One byte over the limit is enough. The warning has no line number because the text is turned
    // away as a whole, before any reading.
    set_problem_hook(keep_warning);
    KeyValue root = parse_keyvalues_file("faults/huge.vdf", std::string(MAX_KEYVALUES_SIZE + 1, ' '));
    EXPECT_TRUE(root.entries.empty());
    EXPECT_EQ(warnings,
              std::vector<std::string>{"1 faults/huge.vdf: warning: larger than 64 MiB, not read"});
}

TEST(KeyValues, SixtyFourLevelsAreNotTooDeep)
{
    // The counterpart of TooDeep: the deepest level allowed still takes entries and closes without
    // a fault.
    std::string text = nested(64) + "\"x\" \"y\"" + std::string(64, '}');
    KeyValuesDocument document = parse_keyvalues(text);
    EXPECT_FALSE(document.fault);
}

TEST(KeyValues, NestingFarPastTheLimitStopsWithoutExhaustingTheStack)
{
    // A reader that recursed once for each of the million braces would overflow the stack, so the
    // depth has to be checked on the way down and end the reading at the 65th.
    std::string text;
    for (int level = 0; level < 1000000; ++level)
        text += "k{";
    KeyValuesDocument document = parse_keyvalues(text);
    ASSERT_TRUE(document.fault);
    EXPECT_EQ(document.fault->what, "nesting deeper than 64 levels");
}

// Blocks count as entries as well as texts, at any depth.
TEST(KeyValues, PastTheEntryLimitStopsWithTheEntriesBefore)
{
    // The block "b" counts as one entry, so with MAX_KEYVALUES_ENTRIES - 1 texts inside it the
    // total is exactly the limit.
    std::string at_limit = "b\n{\n" + repeated("k v\n", MAX_KEYVALUES_ENTRIES - 1) + "}\n";
    KeyValuesDocument document = parse_keyvalues(at_limit);
    EXPECT_FALSE(document.fault);

    document = parse_keyvalues(at_limit + "\"over\" \"1\"\n\"more\" \"2\"\n");
    ASSERT_TRUE(document.fault);
    // "b" and its brace take two lines, the texts MAX_KEYVALUES_ENTRIES - 1 and the closing brace
    // one, which puts "over" on line MAX_KEYVALUES_ENTRIES + 3.
    EXPECT_EQ(document.fault->line, static_cast<int>(MAX_KEYVALUES_ENTRIES) + 3);
    EXPECT_EQ(document.fault->what, "more than 1048576 entries");
    // Only "b" is left at the top, complete with its texts; neither "over" nor "more" is added.
    ASSERT_EQ(document.root.entries.size(), 1u);
    EXPECT_EQ(document.root.entries[0].entries.size(), MAX_KEYVALUES_ENTRIES - 1);
}

// Every prefix of a real file, and random runs of the bytes that steer the
// reader: reading always ends, and a fault always names its line.
TEST(KeyValues, AnyBytesEndInATreeAndAtMostOneFault)
{
    std::string text = LOGIN_USERS;
    // Cutting at each length ends the text inside keys, between a key and its value, and in blocks
    // still open. Length 0 is the empty text.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        KeyValuesDocument document = parse_keyvalues(std::string_view(text).substr(0, length));
        EXPECT_TRUE(!document.fault || document.fault->line >= 1);
    }
    // The seed is fixed and the generator's sequence is set by the standard, so a failing round
    // comes back on the next run.
    std::mt19937 random(20240907);
    // The zero byte is built by length, as a literal holding it would become an empty string.
    const std::string pieces[] = {"\"", "{", "}", "\\", "//", "[", "]", "#base", "\n", " ",
                                  "k", "\xEF\xBB\xBF", std::string(1, '\0'), "\xff"};
    for (int round = 0; round < 2000; ++round) {
        std::string garbage;
        std::size_t count = random() % 200;
        for (std::size_t piece = 0; piece < count; ++piece)
            garbage += pieces[random() % std::size(pieces)];
        KeyValuesDocument document = parse_keyvalues(garbage);
        EXPECT_TRUE(!document.fault || document.fault->line >= 1);
    }
}

}  // namespace
