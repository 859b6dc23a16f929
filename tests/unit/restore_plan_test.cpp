// What a restore reads from a catalogue: which apps and runs it knows, the
// files to put back, and the runs a user picks from, newest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/restore_plan.hpp"

namespace {

const std::string RUN_1 = "2027-01-04T08-00-00Z";
const std::string RUN_1B = "2027-01-04T08-00-00Z-2";
const std::string RUN_2 = "2027-01-04T09-00-00Z";
const std::string RUN_3 = "2027-01-05T08-00-00Z";

CatalogueEntry entry(CatalogueKind kind, AppId_t app_id, const std::string& name, const std::string& copied_by,
                     const std::string& replaced_by)
{
    CatalogueEntry made;
    made.kind = kind;
    made.app_id = app_id;
    made.cloud_name = name;
    made.path = std::to_string(app_id) + "/" + name;
    made.copied_by = copied_by;
    made.replaced_by = replaced_by;
    return made;
}

// App 7's slot was copied by each run and replaced by the next, and a
// restore displaced its other file in RUN_1B; app 8 has a version of its own.
Catalogue sample()
{
    Catalogue catalogue;
    catalogue.apps = {{7, "Seven"}, {8, "Eight"}};
    catalogue.files = {
        entry(CatalogueKind::copy, 7, "slot.sav", RUN_3, ""),
        entry(CatalogueKind::version, 7, "slot.sav", RUN_2, RUN_3),
        entry(CatalogueKind::version, 7, "slot.sav", RUN_1, RUN_2),
        entry(CatalogueKind::copy, 7, "other.sav", RUN_1, ""),
        entry(CatalogueKind::displaced, 7, "other.sav", "", RUN_1B),
        entry(CatalogueKind::copy, 8, "eight.sav", RUN_2, ""),
        entry(CatalogueKind::version, 8, "eight.sav", RUN_1, RUN_2),
    };
    return catalogue;
}

TEST(RestorePlan, KnowsTheAppsAndRunsOfItsEntriesAlone)
{
    Catalogue catalogue = sample();
    EXPECT_EQ(catalogue_apps(catalogue), (std::set<AppId_t>{7, 8}));
    EXPECT_EQ(catalogue_app_name(catalogue, 8), "Eight");
    EXPECT_EQ(catalogue_app_name(catalogue, 9), "");
    for (const std::string& run : {RUN_1, RUN_1B, RUN_2, RUN_3})
        EXPECT_TRUE(catalogue_knows_run(catalogue, run)) << run;
    for (const char* run : {"", "2027-01-04T08-30-00Z", "2027-01-04T08-00-00Z-3", "yesterday"})
        EXPECT_FALSE(catalogue_knows_run(catalogue, run)) << run;
}

// The state of the named apps only: now, or when the run began.
TEST(RestorePlan, PutsBackTheNamedAppsStateNowOrWhenTheRunBegan)
{
    Catalogue catalogue = sample();
    struct PlanCase {
        std::set<AppId_t> apps;
        std::optional<std::string_view> run;
        std::vector<std::string> expected;  // cloud name: the run that copied the entry, or its kind
    };
    for (const PlanCase& plan_case : {
             PlanCase{{7}, std::nullopt, {"slot.sav:" + RUN_3, "other.sav:" + RUN_1}},
             PlanCase{{7}, std::string_view(RUN_3), {"slot.sav:" + RUN_2, "other.sav:" + RUN_1}},
             PlanCase{{7}, std::string_view(RUN_1B), {"slot.sav:" + RUN_1, "other.sav:displaced"}},
             PlanCase{{8}, std::string_view(RUN_2), {"eight.sav:" + RUN_1}},
             PlanCase{{}, std::nullopt, {}},
         }) {
        std::vector<std::string> found;
        for (const CatalogueEntry* file : files_to_put_back(catalogue, plan_case.apps, plan_case.run))
            found.push_back(file->cloud_name + ':' +
                            (file->kind == CatalogueKind::displaced ? std::string("displaced") : file->copied_by));
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = plan_case.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << (plan_case.run ? *plan_case.run : "now");
    }
}

TEST(RestorePlan, ListsTheRunsThatHoldEarlierVersionsNewestFirst)
{
    Catalogue catalogue = sample();
    std::vector<std::string> runs;
    for (const RunHoldingVersions& run : runs_holding_versions(catalogue, {7}))
        runs.push_back(run.run + ' ' + std::to_string(run.files));
    EXPECT_EQ(runs, (std::vector<std::string>{RUN_3 + " 1", RUN_2 + " 1", RUN_1B + " 1"}));
    EXPECT_TRUE(runs_holding_versions(catalogue, {}).empty());
}

}  // namespace
