// The Windows host services, checked on the names that land on disk.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/cloud_export.hpp"
#include "platform/host.hpp"
#include "platform/host_reads.hpp"
#include "platform/host_windows_names.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_steam_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Opens the folder that a test writes below. The check is an EXPECT because ASSERT returns without
// a value, which a function that returns a folder cannot do.
OutputFolder held(const std::filesystem::path& path)
{
    OutputFolder folder;
    std::error_code error = open_output_folder(utf8_string(path).c_str(), folder);
    EXPECT_FALSE(error) << error.message();
    return folder;
}

// What the export does with an output path, whichever separators it holds:
// each folder, outermost first, made and opened from the one before, then
// the file through a staged copy.
void write_output(const OutputFolder& output, const std::string& relative, const std::string& bytes)
{
    // The components are views into relative, so they are valid only as long as it is.
    std::vector<std::string_view> components;
    // next_component moves from past the component it returns, and the loop ends when it returns
    // none.
    for (std::size_t from = 0; std::optional<std::string_view> component = next_component(relative, from);)
        components.push_back(*component);
    ASSERT_FALSE(components.empty()) << relative;
    // The folders stay in this vector until the file is committed, because each is opened from the
    // one before and the file from the last.
    std::vector<OutputFolder> folders;
    // The last component is left for the file. For "a\b\c" the loop opens a and then b below it,
    // and c is staged in b. A path of one component skips the loop and is staged in the output
    // folder itself.
    for (std::size_t level = 0; level + 1 < components.size(); ++level) {
        OutputFolder inner;
        std::error_code error = open_folder_below(folders.empty() ? output : folders.back(), components[level], inner);
        ASSERT_FALSE(error) << relative << ": " << error.message();
        folders.push_back(std::move(inner));
    }
    StagedFile file;
    const OutputFolder& folder = folders.empty() ? output : folders.back();
    std::error_code error = open_staged_file(folder, components.back(), file);
    ASSERT_FALSE(error) << relative << ": " << error.message();
    // A failed ASSERT leaves only this function. The calling test goes on, but is already marked
    // as failed.
    ASSERT_FALSE(write_staged_file(file, bytes.data(), bytes.size()));
    error = commit_staged_file(file);
    ASSERT_FALSE(error) << relative << ": " << error.message();
}

// Each test writes below an output folder of its own.
class WindowsHost : public testing::Test {
protected:
    // This member hides the free function of the same name, so calls to that one need the leading
    // "::", here and in tests of this fixture that write to another folder.
    void write_output(const std::string& relative, const std::string& bytes)
    {
        ::write_output(folder_, relative, bytes);
    }
    // The order of these two matters: folder_ is opened on the path of output_, so output_ has to
    // be built first and, as members go in reverse, destroyed last.
    TempDir output_;
    OutputFolder folder_ = held(output_.path());
};

// Test names stay on one line, in ASCII.
std::string quoted_ascii(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char byte : text) {
        // The quote is escaped like a control byte, as \x22, so that it cannot be taken for the
        // end of the text. A backslash stays as it is.
        if (byte >= 0x20 && byte < 0x7F && byte != '"') {
            quoted += static_cast<char>(byte);
        } else {
            // Four characters and the closing zero fit easily. That relies on byte being unsigned:
            // a negative char would be widened to eight hex digits. The two bytes of an e with an
            // acute accent come out as \xC3\xA9.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        }
    }
    return quoted + "\"";
}

struct StoredCase {
    std::string given;   // the output path that the host is handed
    std::string stored;  // where the file lands, '/' between folders
};

void PrintTo(const StoredCase& stored_case, std::ostream* out)
{
    *out << quoted_ascii(stored_case.given);
}

// WindowsHost is already a testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class StoredName : public WindowsHost, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredName, IsOneThatWindowsKeepsAndReadsBackBelowTheOutputFolder)
{
    // The whole folder is compared, not just the expected file, so a staging file left over or a
    // second copy under another name fails the test as well.
    write_output(GetParam().given, "bytes");
    EXPECT_EQ(files_below(output_.path()),
              (std::map<std::string, std::string>{{GetParam().stored, "bytes"}}));
}

// Dots and spaces at the end are dropped after other characters, so "save." becomes "save", but a
// component made of nothing else turns into as many underscores: ".. " gives "___". Device names
// are looked for after that step, which is why "nul.\x" gives "_nul/x".
INSTANTIATE_TEST_SUITE_P(
    Names, StoredName,
    testing::Values(
        StoredCase{"saves\\game1.sav", "saves/game1.sav"},
        StoredCase{"saves/game1.sav", "saves/game1.sav"},
        StoredCase{"a\\\\b", "a/b"},
        // A ':' names a drive or a stream.
        StoredCase{"b:c\\d", "b_c/d"},
        StoredCase{"c:x", "c_x"},
        StoredCase{"b:\\c", "b_/c"},
        StoredCase{"\\\\server\\share\\x", "server/share/x"},
        // Win32 drops trailing dots and spaces, so ".. " would climb.
        StoredCase{"a\\.. \\.. \\x", "a/___/___/x"},
        StoredCase{"a\\. \\x", "a/__/x"},
        StoredCase{"a\\.\\x", "a/_/x"},
        StoredCase{"a\\..", "a/__"},
        StoredCase{"...", "___"},
        StoredCase{"save.", "save"},
        StoredCase{"123 - \\s.dat", "123 -/s.dat"},
        StoredCase{"dir. .\\f.txt ", "dir/f.txt"},
        StoredCase{"nul.\\x", "_nul/x"},
        // Bytes that Windows refuses in a name.
        StoredCase{"q?x*y", "q_x_y"},
        StoredCase{"<a>|\"b\"", "_a___b_"},
        StoredCase{"tab\tnew\nline", "tab_new_line"},
        // Device names, whatever their case and extension.
        StoredCase{"nul.txt", "_nul.txt"},
        StoredCase{"CON", "_CON"},
        StoredCase{"Aux.tar.gz", "_Aux.tar.gz"},
        StoredCase{"nul .txt", "_nul .txt"},
        StoredCase{"com1.log", "_com1.log"},
        StoredCase{"LPT9", "_LPT9"},
        StoredCase{"COM\u00B9", "_COM\u00B9"},
        StoredCase{"conin$", "_conin$"},
        StoredCase{"prn\\x", "_prn/x"},
        // Names that only look like devices stay as they are.
        StoredCase{"console.txt", "console.txt"},
        StoredCase{"com10", "com10"},
        StoredCase{"nul_", "nul_"},
        StoredCase{"my nul.txt", "my nul.txt"},
        // Everything else passes as it is.
        StoredCase{" lead.txt", " lead.txt"},
        StoredCase{"caf\u00E9 \u6E38\u620F\u00A0x\\\u00E9t\u00E9.sav", "caf\u00E9 \u6E38\u620F\u00A0x/\u00E9t\u00E9.sav"}));

TEST_F(WindowsHost, NamesLandOnTheHostUnderTheirTrueUtf8Bytes)
{
    const std::string folder = "caf\u00E9 \u6E38\u620F\u00A0x";
    write_output(folder + "\\\u00E9t\u00E9.sav", "x");
    // The other tests write and list through Windows paths, where the same wrong conversion both
    // ways would cancel out. This one looks at the name from the host side instead.
    std::string host_name = host_side_name(output_.path() / utf8_path(folder) / utf8_path("\u00E9t\u00E9.sav"));
    std::string expected_end = "/caf\xC3\xA9 \xE6\xB8\xB8\xE6\x88\x8F\xC2\xA0x/\xC3\xA9t\xC3\xA9.sav";
    // This has to be an ASSERT: with a shorter name the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(host_name.size(), expected_end.size());
    EXPECT_EQ(host_name.substr(host_name.size() - expected_end.size()), expected_end);
}

TEST_F(WindowsHost, PathsLongerThanTheWin32LimitAreWritten)
{
    std::string relative;
    // Twelve folder names and the file name make 358 bytes of UTF-8, or 346 UTF-16 units, as the
    // accented letter takes two bytes but one unit. Both are past the 260 units of MAX_PATH before
    // the output folder is even counted, while each single name stays short.
    for (int level = 0; level < 12; ++level)
        relative += "folder \u00E9 " + std::to_string(level) + " abcdefghijklmnop\\";
    relative += "deep.sav";
    ASSERT_GT(utf8_string(output_.path()).size() + relative.size(), 300u);
    write_output(relative, "deep");
    std::string stored = relative;
    // Going byte by byte is sound in UTF-8, where the bytes of a character outside ASCII are all
    // 0x80 or above and so never equal a backslash.
    for (char& byte : stored)
        byte = byte == '\\' ? '/' : byte;
    EXPECT_EQ(files_below(output_.path()), (std::map<std::string, std::string>{{stored, "deep"}}));
}

TEST_F(WindowsHost, AnOutputFolderBeyondTheWin32LimitIsMadeAndWrittenBelow)
{
    std::string long_folder = utf8_string(output_.path());
    // Here the output folder itself is too long: ten levels add 290 bytes, or 280 UTF-16 units.
    // The levels are not there yet, so opening the folder has to make them too.
    for (int level = 0; level < 10; ++level)
        long_folder += "\\outer \u00E9 folder " + std::to_string(level) + " abcdefghij";
    ASSERT_GT(long_folder.size(), 260u);
    OutputFolder folder = held(utf8_path(long_folder));
    ::write_output(folder, "inner\\save.dat", "far");
    EXPECT_EQ(read_file(utf8_path(long_folder + "\\inner\\save.dat")), "far");
}

TEST_F(WindowsHost, AStagedCopyReplacesTheFileOnlyWhenCommitted)
{
    write_output("save.dat", "old");
    StagedFile file;
    ASSERT_FALSE(open_staged_file(folder_, "save.dat", file));
    ASSERT_FALSE(write_staged_file(file, "new", 3));
    // The staged bytes are thrown away after they were written, so the listing below must show the
    // old content and no staging file.
    discard_staged_file(file);
    EXPECT_EQ(files_below(output_.path()), (std::map<std::string, std::string>{{"save.dat", "old"}}));
    write_output("save.dat", "new");
    EXPECT_EQ(files_below(output_.path()), (std::map<std::string, std::string>{{"save.dat", "new"}}));
}

// More new copies than may wait to be flushed at once, and copies over
// earlier files, each moved before the next is written: every one is in
// place, whole, once the folder is flushed, and no staging file is left.
TEST_F(WindowsHost, EveryCopyIsInPlaceOnceTheFolderIsFlushed)
{
    std::map<std::string, std::string> expected;
    // Seeds a hundred files, numbered 0, 3, 6 and so on up to 297.
    for (int file = 0; file < 300; file += 3) {
        write_output("earlier" + std::to_string(file) + ".sav", "old");
        expected["earlier" + std::to_string(file) + ".sav"] = "old";
    }
    // The seeds are flushed on their own, so the second round starts over copies that are already
    // finished.
    ASSERT_FALSE(flush_output_folder(folder_));
    for (int file = 0; file < 600; ++file) {
        // Odd numbers go to "earlier" names and even ones to "new" names. Only the odd seeds, 3, 9
        // and so on up to 297, are therefore replaced, and the fifty even ones must keep "old".
        // With the 600 files of this loop, 650 are expected in the end.
        std::string name = (file % 2 ? "earlier" : "new") + std::to_string(file) + ".sav";
        // Length and letter both follow from the number, so a cut or swapped copy is noticed: file
        // 27 holds 27 times 'b'. File 0 is empty, which covers a copy without bytes.
        std::string bytes(static_cast<std::size_t>(file), static_cast<char>('a' + file % 26));
        write_output(name, bytes);
        expected[name] = bytes;
    }
    EXPECT_FALSE(flush_output_folder(folder_));
    EXPECT_EQ(files_below(output_.path()), expected);
}

// The number is an errno value, which the test turns into an error of the generic category.
struct OpenFailure {
    std::string destination;
    int error_number;
};

void PrintTo(const OpenFailure& failure, std::ostream* out)
{
    *out << quoted_ascii(failure.destination);
}

class StagedOpen : public WindowsHost, public testing::WithParamInterface<OpenFailure> {};

TEST_P(StagedOpen, FailsWithTheErrorThatFatalErrorReports)
{
    OutputFolder inner;
    // Makes the folder that the EISDIR case then tries to open as a file.
    ASSERT_FALSE(open_folder_below(folder_, "folder", inner));
    StagedFile file;
    std::error_code error = open_staged_file(folder_, GetParam().destination, file);
    // Two error codes are equal only if value and category both match, so a raw Windows error code
    // would fail here even if it meant the same.
    EXPECT_EQ(error, std::error_code(GetParam().error_number, std::generic_category())) << error.message();
    EXPECT_EQ(files_below(output_.path()), (std::map<std::string, std::string>{}));
}

// An empty name, a name taken by a folder, and a name of 300 characters, where NTFS allows 255 in
// one component.
INSTANTIATE_TEST_SUITE_P(Destinations, StagedOpen,
                         testing::Values(OpenFailure{"", ENOENT}, OpenFailure{"folder", EISDIR},
                                         OpenFailure{std::string(300, 'n'), ENAMETOOLONG}));

// Names from the platform that Windows would read otherwise than the path
// builder leaves them: each still lands below the output folder, in a file.
TEST(WindowsExport, NamesThatWindowsReadsOtherwiseLandBelowTheOutputFolder)
{
    TempDir temp;
    Destination destination;
    destination.kind = DestinationKind::folder;
    destination.folder.output = held(temp / "out");
    // The fake client's state is shared by the whole process, so files from an earlier test have
    // to go first.
    reset_fake_steam();
    for (const char* name : {"a:b:c/d", "a/.. /.. /up", "dir. /x", "nul.txt", "CON", "save?.dat", "ok.txt",
                             "bell\a\x1b[31mred.sav", "line\nbreak.sav", "\tlead.sav", "\xff\xfe.sav",
                             "half\xc3.sav", "over\xc0\xaf.sav"})
        fake_steam().apps[5].files.push_back(fake_file(name, name));
    // The app id goes into the environment before SteamAPI_Init, because that is where the client
    // library looks for it.
    set_app_environment(5);
    ASSERT_TRUE(SteamAPI_Init());
    CopyTally tally;
    CapturedOutput output = capture_output([&] { export_cloud_files(5, RunMode::listed, destination, tally); });
    SteamAPI_Shutdown();
    EXPECT_EQ(tally.files_not_copied, 0u) << output.err;
    // Where each name lands, keyed by the bytes that it holds: its own name.
    std::map<std::string, std::string> expected = {
        {"out/b_c/d", "a:b:c/d"},
        {"out/a/___/___/up", "a/.. /.. /up"},
        {"out/dir/x", "dir. /x"},
        {"out/_nul.txt", "nul.txt"},
        {"out/_CON", "CON"},
        {"out/save_.dat", "save?.dat"},
        {"out/ok.txt", "ok.txt"},
        {"out/bell__[31mred.sav", "bell\a\x1b[31mred.sav"},
        {"out/line_break.sav", "line\nbreak.sav"},
        {"out/lead.sav", "\tlead.sav"},
        // Bytes that are no UTF-8 become U+FFFD.
        {"out/\uFFFD\uFFFD.sav", "\xff\xfe.sav"},
        {"out/half\uFFFD.sav", "half\xc3.sav"},
        {"out/over\uFFFD\uFFFD.sav", "over\xc0\xaf.sav"},
    };
    // The listing starts at the temporary folder, one level above "out", so a file that climbed
    // out of the output folder would appear here as well.
    EXPECT_EQ(files_below(temp.path()), expected);
}

// A cloud file as the client library reads it: from its open folder, by its
// name as it is, so that names Win32 reads otherwise open as they are, and
// shared, so that the game's own writing is never refused for it.
TEST(WindowsReads, ACloudFileIsOpenedUnderItsOwnNameAndLeftFreeToTheGame)
{
    TempDir folder;
    std::error_code error;
    FileDescriptor opened_folder(open_folder(folder.path(), error));
    ASSERT_TRUE(opened_folder.is_open()) << error.message();
    for (const char* name : {"end.", "space ", "nul.txt", "CON"}) {
        write_file(folder / name, name);
        FileVersion version;
        int descriptor = open_file_in(opened_folder.get(), name, version, error);
        ASSERT_GE(descriptor, 0) << name << ": " << error.message();
        EXPECT_EQ(version.size, static_cast<int64>(std::strlen(name)));
        // The buffer is zeroed and longer than the longest name, the seven bytes of "nul.txt", so
        // what was read ends in a zero and can be compared as a string.
        char bytes[16] = {};
        EXPECT_EQ(read_some_at(descriptor, bytes, sizeof bytes, 0, error), static_cast<long>(std::strlen(name)));
        EXPECT_STREQ(bytes, name);
        // The file is deleted while the descriptor is still open. Windows allows this only if the
        // open handle shares deletion, so it proves the sharing.
        EXPECT_TRUE(DeleteFileW(long_path(folder / name).c_str())) << name << ": " << GetLastError();
        // A file deleted while open may stay in its folder until the last handle is closed, so
        // this has to come before the listing below.
        close_file(descriptor);
    }
    EXPECT_EQ(files_below(folder.path()), (std::map<std::string, std::string>{}));
}

// Only one component, never a path or a stream, whatever the caller gives;
// a file where a folder is wanted is none, and a folder is no file.
TEST(WindowsReads, OneComponentOfTheKindAskedForIsOpened)
{
    TempDir folder;
    // The file really exists at this path, so the names with a separator below would open if they
    // were passed on as paths. A refusal therefore comes from the name, not from a missing file.
    write_file(folder / "a/b.sav", "b");
    std::error_code error;
    FileDescriptor opened_folder(open_folder(folder.path(), error));
    ASSERT_TRUE(opened_folder.is_open()) << error.message();
    FileVersion version;
    for (const char* name : {"a\\b.sav", "a/b.sav", "a:b.sav", "", ".."}) {
        // Cleared in each round, or an error left from the name before would satisfy the check
        // below.
        error.clear();
        EXPECT_EQ(open_file_in(opened_folder.get(), name, version, error), -1) << name;
        EXPECT_TRUE(error) << name;
    }
    EXPECT_EQ(open_file_in(opened_folder.get(), "a", version, error), -1);
    for (const char* name : {"a\\b.sav", ".", ".."})
        EXPECT_EQ(open_folder_in(opened_folder.get(), name, error), -1) << name;
    FileDescriptor a(open_folder_in(opened_folder.get(), "a", error));
    ASSERT_TRUE(a.is_open()) << error.message();
    error.clear();
    EXPECT_EQ(open_folder_in(a.get(), "b.sav", error), -1);
    EXPECT_EQ(error, std::errc::not_a_directory) << error.message();
    // The same file opens once it is asked for by its own name from its own folder, so the
    // refusals above are not due to the file.
    FileDescriptor b(open_file_in(a.get(), "b.sav", version, error));
    EXPECT_TRUE(b.is_open()) << error.message();
    EXPECT_EQ(open_folder(folder / "a/b.sav", error), -1);
    EXPECT_EQ(error, std::errc::not_a_directory) << error.message();
}

TEST(WindowsReads, ANameWindowsCannotUseIsAnInvalidArgumentAndALockedFileNotPermitted)
{
    TempDir folder;
    // Windows itself cannot create this name, so the file is written from a Unix side beneath it.
    // Where there is none, the whole test is skipped, the locked file included.
    if (!write_host_side_file(folder.path(), "q?x.sav", "x"))
        GTEST_SKIP() << "no Unix side to hold names Windows cannot use";
    std::error_code error;
    FileDescriptor opened_folder(open_folder(folder.path(), error));
    ASSERT_TRUE(opened_folder.is_open()) << error.message();
    FileVersion version;
    EXPECT_EQ(open_file_in(opened_folder.get(), "q?x.sav", version, error), -1);
    EXPECT_EQ(error, std::errc::invalid_argument) << error.message();

    write_file(folder / "locked.sav", "x");
    // A share mode of 0 makes Windows refuse other opens of the file until this handle is closed.
    // That refusal must arrive as permission_denied.
    HANDLE locked = CreateFileW(long_path(folder / "locked.sav").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    error.clear();
    EXPECT_EQ(open_file_in(opened_folder.get(), "locked.sav", version, error), -1);
    EXPECT_EQ(error, std::errc::permission_denied) << error.message();
    // Closed before the temporary folder goes, because a file held without sharing cannot be
    // deleted.
    CloseHandle(locked);
}

TEST(WindowsPaths, EveryKindOfPathGetsItsLongForm)
{
    wchar_t current[32768];
    DWORD length = GetCurrentDirectoryW(32768, current);
    // A length of more than three rules out a bare root such as C:\, whose closing backslash would
    // be doubled when a name is appended to here.
    ASSERT_GT(length, 3u);
    const std::wstring here = L"\\\\?\\" + std::wstring(current, length);
    // Four characters of prefix, the drive letter and the colon. This expects the tests to run
    // from a folder on a lettered drive.
    const std::wstring drive = here.substr(0, 6);  // \\?\C:
    struct Case {
        std::wstring path;
        std::wstring long_form;
    };
    for (const auto& [path, long_form] : std::vector<Case>{
             {L"C:\\Steam\\userdata", L"\\\\?\\C:\\Steam\\userdata"},
             // Resolved as text, a name's own trailing dot or space kept.
             {L"C:/Steam/./steamapps/../userdata/", L"\\\\?\\C:\\Steam\\userdata"},
             {L"C:\\remote\\save.\\slot ", L"\\\\?\\C:\\remote\\save.\\slot "},
             {L"C:\\", L"\\\\?\\C:\\"},
             {L"\\\\server\\share\\Steam", L"\\\\?\\UNC\\server\\share\\Steam"},
             {L"//server/share/Steam/", L"\\\\?\\UNC\\server\\share\\Steam"},
             {L"steam\\config", here + L"\\steam\\config"},
             {L".", here},
             {L"\\Steam", drive + L"\\Steam"},
             {L"\\\\?\\C:\\a\\..\\b.", L"\\\\?\\C:\\a\\..\\b."},
             {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
             {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
         })
        EXPECT_EQ(long_path(path).native(), long_form) << std::filesystem::path(path).string();
}

// Only the kinds that lead to another file or folder are refused below
// remote/; the others hold the file's own data.
TEST(WindowsReads, OnlyReparsePointsThatLeadElsewhereAreRefused)
{
    struct Case {
        const char* kind;
        unsigned long tag;
        bool leads_elsewhere;
    };
    // The rows marked true are those whose tag has the bit 0x20000000, by which Windows marks a
    // tag that stands for another name. 0xA000000C has it, while 0x9000001A and 0xC0000004 do not.
    for (const auto& [kind, tag, leads_elsewhere] : std::vector<Case>{
             {"symbolic link", 0xA000000C, true},
             {"junction or mount point", 0xA0000003, true},
             {"WSL symbolic link", 0xA000001D, true},
             {"global reparse", 0xA0000019, true},
             {"deduplicated file", 0x80000013, false},
             {"cloud file placeholder", 0x9000001A, false},
             {"cloud file placeholder of a sync root", 0x9000601A, false},
             {"OneDrive file", 0x80000021, false},
             {"single-instance store file", 0x80000007, false},
             {"hierarchical storage file", 0xC0000004, false},
             {"app execution alias", 0x8000001B, false},
         })
        EXPECT_EQ(reparse_tag_leads_elsewhere(tag), leads_elsewhere) << kind;
}

TEST(WindowsText, Utf8AndHostPathsConvertBothWaysAndBadBytesNeverThrow)
{
    // The last character lies beyond U+FFFF, so it takes two wide characters on Windows and four
    // bytes in UTF-8. A conversion that handles units one at a time would break it.
    const std::string name = "Z:\\caf\u00E9\\\u6E38\u620F\u00A0\U0001F600.sav";
    EXPECT_EQ(host_path(name).wstring(), L"Z:\\caf\u00E9\\\u6E38\u620F\u00A0\U0001F600.sav");
    EXPECT_EQ(utf8_text(host_path(name)), name);
    // The literal is split because a \x escape takes every hex digit after it, and the b would
    // become part of the number.
    EXPECT_EQ(utf8_text(host_path("a\xFF" "b")), "a\uFFFD" "b");
    // Half of a surrogate pair is valid in a Windows file name but has no UTF-8 form, so it
    // becomes a single U+FFFD.
    EXPECT_EQ(utf8_text(std::filesystem::path(L"x\xD800y")), "x\uFFFDy");
}

TEST(WindowsText, TheWideCommandLineBecomesUtf8Arguments)
{
    // Arrays rather than literals, because argv holds pointers to characters that may be written.
    wchar_t program[] = L"nimbex.exe";
    wchar_t first[] = L"1-3";
    wchar_t second[] = L"sauvegard\u00E9es \u6E38\u620F";
    wchar_t* argv[] = {program, first, second, nullptr};
    char** arguments = utf8_arguments(3, argv);
    EXPECT_STREQ(arguments[0], "nimbex.exe");
    EXPECT_STREQ(arguments[1], "1-3");
    EXPECT_STREQ(arguments[2], "sauvegard\u00E9es \u6E38\u620F");
    // The list must end in a null pointer like a real argv, although the count passed in leaves it
    // out.
    EXPECT_EQ(arguments[3], nullptr);
}

// What the client library reads and a child process inherits.
TEST(WindowsEnvironment, TheAppIdReachesTheProcessEnvironment)
{
    // The ids run from an ordinary one to the largest of 32 bits and on to single digits, so a
    // shorter value must fully replace the ten digits before it. Zero is set like any other id.
    for (AppId_t app_id : {480u, 4294967295u, 0u, 7u}) {
        set_app_environment(app_id);
        std::string text = std::to_string(app_id);
        for (const wchar_t* name : {L"SteamAppId", L"SteamGameId"}) {
            wchar_t value[32] = {};
            // On success the call returns the length without the closing zero, and for a missing
            // variable it returns 0, so this also proves that the variable is set.
            EXPECT_EQ(GetEnvironmentVariableW(name, value, 32), text.size());
            EXPECT_EQ(value, std::wstring(text.begin(), text.end()));
        }
        EXPECT_STREQ(environment_text("SteamAppId"), text.c_str());
    }
}

// A value past the first look's buffer is read whole.
TEST(WindowsEnvironment, LongValuesAreReadWhole)
{
    // Three lengths lie around 512, where an error by one would show, and one lies far beyond.
    for (std::size_t length : {511u, 512u, 513u, 5000u}) {
        std::wstring value(length, L'\u00E9');
        ASSERT_TRUE(SetEnvironmentVariableW(L"NIMBEX_TEST_LONG_VALUE", value.c_str()));
        const char* text = environment_text("NIMBEX_TEST_LONG_VALUE");
        ASSERT_NE(text, nullptr);
        // The expected text is twice as long in bytes as the value is in wide characters: 511 of
        // them make 1022 bytes. A size counted in the wrong unit would cut the text short.
        EXPECT_EQ(std::string(text), [&] {
            std::string utf8;
            for (std::size_t i = 0; i < length; ++i)
                utf8 += "\u00E9";
            return utf8;
        }());
    }
    // A null value removes the variable, which must then read as null rather than as empty text or
    // the value read before.
    SetEnvironmentVariableW(L"NIMBEX_TEST_LONG_VALUE", nullptr);
    EXPECT_EQ(environment_text("NIMBEX_TEST_LONG_VALUE"), nullptr);
}

}  // namespace
