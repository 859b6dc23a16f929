/*
 * Pins down how run folders are named, parsed, ordered and pruned, how a path is recognised as
 * lying in the versions folder, and how the setting for the number of kept versions is read. Names
 * are built from a time and an attempt number, then parsed back, so writer and reader must agree
 * on one exact form. Sorting relies on that same form to drop foreign names. The tests share no
 * state and pass in plain values, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/run_loop.hpp"
#include "export/version_names.hpp"
#include "platform/host_paths.hpp"

namespace {

// Windows stores names by rules of its own.
constexpr bool WINDOWS_HOST = HOST_SEPARATOR == '\\';

TEST(VersionNames, TheRunTimeIsItsStartInUtcWithNoColon)
{
    struct TimeCase {
        std::int64_t unix_time;
        const char* name;
    };
    // The -1 case needs rounding down to the previous day: truncating toward zero would leave it
    // on 1970-01-01. The 1709251199 case is the last second of a leap day.
    for (const TimeCase& time_case : {
             TimeCase{0, "1970-01-01T00-00-00Z"},
             TimeCase{1798914600, "2027-01-02T18-30-00Z"},
             TimeCase{1709251199, "2024-02-29T23-59-59Z"},
             TimeCase{-1, "1969-12-31T23-59-59Z"},
         })
        EXPECT_EQ(run_time_name(time_case.unix_time), time_case.name) << time_case.unix_time;
}

TEST(VersionNames, OnlyNamesOfTheExactFormAreRunFolders)
{
    const std::string time = "2027-01-02T18-30-00Z";
    // The first attempt carries no suffix; numbering shows only from 2 on.
    EXPECT_EQ(run_folder_name(time, 1), time);
    EXPECT_EQ(run_folder_name(time, 2), time + "-2");
    EXPECT_EQ(run_folder_name(time, 10), time + "-10");
    // 4000000000 fits a 32-bit unsigned but not a signed int, so parsing through int would break
    // the round trip.
    for (unsigned attempt : {1u, 2u, 3u, 10u, 4000000000u}) {
        std::string name = run_folder_name(time, attempt);
        std::optional<RunFolderOrder> order = run_folder_order(name);
        // Must be ASSERT, not EXPECT: it leaves the test before the lines below dereference an
        // empty optional.
        ASSERT_TRUE(order) << attempt;
        EXPECT_EQ(order->run_time, time);
        EXPECT_EQ(order->attempt, attempt);
    }
    // Each attempt has a single spelling, so "-1", "-0" and "-02" are refused although they hold
    // digits. "-99999999999" exceeds 32 bits and must be refused, not wrapped to a smaller
    // attempt.
    for (const char* other : {"", "2027-01-02T18-30-00Z-1", "2027-01-02T18-30-00Z-0", "2027-01-02T18-30-00Z-02",
                              "2027-01-02T18-30-00Z-", "2027-01-02T18-30-00Z-2-3", "2027-01-02T18-30-00Z-x",
                              "2027-01-02T18-30-00Z-+2", "2027-01-02T18-30-00Z-99999999999", "2027-01-02T18-30-00z",
                              "2027-01-02T18:30:00Z", "2027-01-02t18-30-00Z", "2027-01-02T18-30-00Z ",
                              " 2027-01-02T18-30-00Z", "2027-1-02T18-30-00Z", "2027-01-02T18-30-0Z",
                              "2027-01-02T18-30-00Z.txt", "x027-01-02T18-30-00Z", "latest", "..", "."})
        EXPECT_FALSE(run_folder_order(other)) << other;
}

TEST(VersionNames, RunFoldersSortByTimeThenAttemptWithEveryOtherNameLeftOut)
{
    // Attempts compare as numbers: as plain text "-10" would sort before "-2". The "-01" entry is
    // dropped, not treated as attempt 1.
    EXPECT_EQ(run_folders_oldest_first({"2027-01-02T18-30-00Z-10", "notes.txt", "2027-01-02T18-30-00Z",
                                        "2026-12-31T23-59-59Z", "2027-01-02T18-30-00Z-2", "2027-01-02T18-30-00Z-01",
                                        "2027-01-02T18-30-01Z"}),
              (std::vector<std::string>{"2026-12-31T23-59-59Z", "2027-01-02T18-30-00Z", "2027-01-02T18-30-00Z-2",
                                        "2027-01-02T18-30-00Z-10", "2027-01-02T18-30-01Z"}));
}

TEST(VersionNames, TheOldestVersionsBeyondTheNumberKeptGo)
{
    EXPECT_EQ(versions_beyond(12, 10), 2u);
    EXPECT_EQ(versions_beyond(10, 10), 0u);
    // Fewer versions than the limit gives 0; a bare unsigned 3 - 10 would wrap to a huge count.
    EXPECT_EQ(versions_beyond(3, 10), 0u);
    EXPECT_EQ(versions_beyond(3, 2), 1u);
    EXPECT_EQ(versions_beyond(0, 2), 0u);
}

TEST(VersionNames, APathLiesInTheVersionsFolderByItsFirstComponentAsTheHostStoresIt)
{
    // Cases are written with '/' and converted, so one list serves hosts with either separator.
    auto path = [](std::string text) {
        for (char& byte : text)
            if (byte == '/')
                byte = HOST_SEPARATOR;
        return text;
    };
    for (const char* inside : {".nimbex-versions/2027-01-02T18-30-00Z/save.sav", ".nimbex-versions"})
        EXPECT_TRUE(lies_in_versions_folder(path(inside))) << inside;
    // The folder name must match the whole first component: deeper down, or as a mere prefix as in
    // ".nimbex-versions-2", it does not count.
    for (const char* outside : {"nimbex-versions/save.sav", "saves/.nimbex-versions/save.sav",
                                "10 - Game/.nimbex-versions/x", ".nimbex-versions-2/save.sav", "save.sav"})
        EXPECT_FALSE(lies_in_versions_folder(path(outside))) << outside;
    // Windows finds a folder in any letter case, and drops trailing dots and spaces.
    for (const char* stored_alike : {".NIMBEX-Versions/save.sav", ".nimbex-versions. /save.sav"})
        EXPECT_EQ(lies_in_versions_folder(path(stored_alike)), WINDOWS_HOST) << stored_alike;
}

TEST(KeptVersionsSetting, TakesADecimalNumberFrom0To1000AndNothingElse)
{
    struct SettingCase {
        const char* text;
        std::optional<int> kept;
    };
    // An unset variable (nullptr) yields 10, while nullopt marks text that is refused; 0 is a
    // valid value distinct from both. Leading zeros pass, but signs, spaces and trailing
    // characters do not. The last case is too big even for 64 bits, so overflow must end in
    // refusal.
    for (const SettingCase& setting : {
             SettingCase{nullptr, 10},
             SettingCase{"", 10},
             SettingCase{"0", 0},
             SettingCase{"2", 2},
             SettingCase{"007", 7},
             SettingCase{"1000", 1000},
             SettingCase{"1001", std::nullopt},
             SettingCase{"-1", std::nullopt},
             SettingCase{"-0", std::nullopt},
             SettingCase{"+5", std::nullopt},
             SettingCase{" 5", std::nullopt},
             SettingCase{"5 ", std::nullopt},
             SettingCase{"5x", std::nullopt},
             SettingCase{"1e3", std::nullopt},
             SettingCase{"ten", std::nullopt},
             SettingCase{"99999999999999999999", std::nullopt},
         })
        EXPECT_EQ(kept_versions_setting(setting.text), setting.kept) << (setting.text ? setting.text : "unset");
}

}  // namespace
