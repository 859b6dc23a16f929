// What a restore puts back, read from the backup's catalogue alone: plain
// rules, with no file touched.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/catalogue.hpp"

// The apps the catalogue has files of, in ascending order.
std::set<AppId_t> catalogue_apps(const Catalogue& catalogue);

// Whether a run of that name copied or replaced any file the catalogue has.
bool catalogue_knows_run(const Catalogue& catalogue, std::string_view run);

// The game's name as the catalogue has it; empty when it has none.
std::string catalogue_app_name(const Catalogue& catalogue, AppId_t app_id);

// The entries of the apps' files to put back, in the catalogue's order: the
// backup's state when the run began, or its state now when there is no run.
std::vector<const CatalogueEntry*> files_to_put_back(const Catalogue& catalogue, const std::set<AppId_t>& apps,
                                                     std::optional<std::string_view> run);

// A run folder that holds earlier versions of the apps' files (kept by a
// backup, or displaced by a restore), and how many.
struct RunHoldingVersions {
    std::string run;
    std::size_t files = 0;
};

// Newest first, as a user picks a run to restore.
std::vector<RunHoldingVersions> runs_holding_versions(const Catalogue& catalogue, const std::set<AppId_t>& apps);
