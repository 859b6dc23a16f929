/*
 * Works out the choices for a restore from a catalogue already in memory. The app set and the run
 * list show what can be picked; the picked apps and run go to files_to_put_back, which narrows the
 * backup's state to them. Its result points into the catalogue, which must outlive it unchanged.
 */
#include <algorithm>
#include <map>

#include "export/restore_plan.hpp"

std::set<AppId_t> catalogue_apps(const Catalogue& catalogue)
{
    std::set<AppId_t> apps;
    for (const CatalogueEntry& entry : catalogue.files)
        apps.insert(entry.app_id);
    return apps;
}

bool catalogue_knows_run(const Catalogue& catalogue, std::string_view run)
{
    // An entry may have an empty copied_by or replaced_by, which an empty run name would otherwise
    // match.
    return !run.empty() && std::any_of(catalogue.files.begin(), catalogue.files.end(), [run](const CatalogueEntry& entry) {
               return entry.copied_by == run || entry.replaced_by == run;
           });
}

std::string catalogue_app_name(const Catalogue& catalogue, AppId_t app_id)
{
    auto app = std::find_if(catalogue.apps.begin(), catalogue.apps.end(),
                            [app_id](const CatalogueApp& known) { return known.app_id == app_id; });
    return app == catalogue.apps.end() ? std::string() : app->name;
}

std::vector<const CatalogueEntry*> files_to_put_back(const Catalogue& catalogue, const std::set<AppId_t>& apps,
                                                     std::optional<std::string_view> run)
{
    std::vector<const CatalogueEntry*> state = run ? state_when_run_began(catalogue, *run) : current_state(catalogue);
    // Erasing in place keeps the state's order; an empty app set leaves nothing, not everything.
    std::erase_if(state, [&apps](const CatalogueEntry* entry) { return !apps.contains(entry->app_id); });
    return state;
}

std::vector<RunHoldingVersions> runs_holding_versions(const Catalogue& catalogue, const std::set<AppId_t>& apps)
{
    std::map<std::string, std::size_t> held;
    for (const CatalogueEntry& entry : catalogue.files)
        if (entry.kind != CatalogueKind::copy && apps.contains(entry.app_id))
            ++held[entry.replaced_by];
    std::vector<RunHoldingVersions> runs;
    for (const auto& [run, files] : held)
        runs.push_back({run, files});
    // The map yields names in text order, where "-10" precedes "-2"; run_before decides instead,
    // its arguments swapped for newest first.
    std::sort(runs.begin(), runs.end(),
              [](const RunHoldingVersions& a, const RunHoldingVersions& b) { return run_before(b.run, a.run); });
    return runs;
}
