/*
 * Checks the order in which an AppIdCursor gives out app ids, from a text list or from a table of
 * installed apps. The text cases run through walk, which collects ids until next_app_id returns
 * false or a limit is reached, and compare them with lists built by span and join. The table cases
 * follow the order a caller has to keep: start the walk, take the bootstrap app, end it with
 * finish_bootstrap and the table's count, then take the rest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/app_id_walk.hpp"
#include "tests/support/case_name.hpp"

namespace {

std::vector<AppId_t> walk(const std::string& text, std::size_t at_most = 1000)
{
    AppIdCursor cursor = start_listed_walk(text.c_str());
    std::vector<AppId_t> ids;
    AppId_t id;
    // The limit is tested first, so no id is taken from the cursor beyond those returned.
    while (ids.size() < at_most && next_app_id(cursor, id))
        ids.push_back(id);
    return ids;
}

std::vector<AppId_t> span(AppId_t from, AppId_t to)
{
    std::vector<AppId_t> ids;
    // The end is tested after the push and before the next step, so both ends are included:
    // span(10, 7) gives 10, 9, 8, 7 and span(5, 5) gives a single 5.
    for (AppId_t id = from;; from <= to ? ++id : --id) {
        ids.push_back(id);
        if (id == to)
            return ids;
    }
}

std::vector<AppId_t> join(std::vector<AppId_t> a, const std::vector<AppId_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct WalkCase {
    std::string text;
    std::vector<AppId_t> ids;
};

void PrintTo(const WalkCase& walk_case, std::ostream* out)
{
    *out << testing::PrintToString(walk_case.text);
}

class ListedWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ListedWalk, YieldsTheIdsInOrder)
{
    EXPECT_EQ(walk(GetParam().text), GetParam().ids) << "text: '" << GetParam().text << "'";
}

// A dash right after a number opens a range, while one after a space does not: "1- 5" gives 1 to
// 5, but "1 -5" gives 1 and 5. Larger numbers are cut to 2147483647, and 4294967291 is -5 in 32
// unsigned bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ListedWalk,
    testing::Values(
        WalkCase{"1-100,120,480", join(span(1, 100), {120, 480})},
        WalkCase{"10-7", {10, 9, 8, 7}},
        WalkCase{"5-5", {5}},
        WalkCase{"1 -5", {1, 5}},
        WalkCase{"1- 5", span(1, 5)},
        WalkCase{"1-,5", span(1, 5)},
        WalkCase{"1-5-9", join(span(1, 5), {9})},
        WalkCase{"1-", {1, 0}},
        WalkCase{"7,", {7}},
        WalkCase{"7,,,", {7}},
        WalkCase{"abc", {0}},
        WalkCase{"+12", {12}},
        WalkCase{",7", {0, 7}},
        WalkCase{" 7", {7, 7}},
        WalkCase{"4294967295", {2147483647}},
        WalkCase{"99999999999999999999999999", {2147483647}},
        WalkCase{" -5", {4294967291u, 5}},
        WalkCase{"-", {0}},  // a dash at the start opens the range 0 to 0
        WalkCase{"\xA0" "7", {0, 7}},
        WalkCase{"1\x7F" "2", {1}},
        WalkCase{"12abc34", {12}},
        WalkCase{"3\t4\n5", {3, 4, 5}},
        WalkCase{"", {}},
        WalkCase{"4294967290-2147483646", {2147483647, 2147483646}}),
    CaseName());

TEST(ListedWalk, WideRangesAreSteppedLazilyInBothDirections)
{
    // The range holds 2147483648 ids, so the limit of 3 keeps the test short.
    std::vector<AppId_t> up = walk("0-2147483647", 3);
    EXPECT_EQ(up, (std::vector<AppId_t>{0, 1, 2}));
    std::vector<AppId_t> down = walk("2147483647-0", 3);
    EXPECT_EQ(down, (std::vector<AppId_t>{2147483647, 2147483646, 2147483645}));
}

TEST(InstalledWalk, YieldsTheBootstrapAppThenTheTableFromItsEnd)
{
    const AppId_t table[] = {10, 20, 30};
    AppIdCursor cursor = start_installed_walk(table);
    AppId_t id = 0;
    ASSERT_TRUE(next_app_id(cursor, id));
    EXPECT_EQ(id, BOOTSTRAP_APP_ID);
    ASSERT_TRUE(next_app_id(cursor, id));
    EXPECT_EQ(id, BOOTSTRAP_APP_ID) << "bootstrap stays pending until the run loop ends it";
    EXPECT_TRUE(is_bootstrap_pending(cursor));

    finish_bootstrap(cursor, 3);
    EXPECT_FALSE(is_bootstrap_pending(cursor));
    EXPECT_EQ(installed_apps_to_visit(cursor), 3u);
    std::vector<AppId_t> ids;
    while (next_app_id(cursor, id))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<AppId_t>{30, 20, 10}));
}

TEST(InstalledWalk, AnEmptyTableEndsTheWalkAfterTheBootstrapApp)
{
    // A null table will do, as the count of 0 given below leaves no entry to read.
    AppIdCursor cursor = start_installed_walk(nullptr);
    AppId_t id;
    ASSERT_TRUE(next_app_id(cursor, id));
    finish_bootstrap(cursor, 0);
    EXPECT_FALSE(next_app_id(cursor, id));
}

// A platform that claims more than the table holds gets the table alone.
TEST(InstalledWalk, ACountBeyondTheTableIsCutToIt)
{
    // Only the count is asked for here; no id is taken, so the table can be null.
    AppIdCursor cursor = start_installed_walk(nullptr);
    finish_bootstrap(cursor, MAX_INSTALLED_APPS + 5);
    EXPECT_EQ(installed_apps_to_visit(cursor), MAX_INSTALLED_APPS);
}

}  // namespace
