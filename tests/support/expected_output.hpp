#pragma once

// What nimbex prints around the lines a test is about.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_paths.hpp"

// NIMBEX_VERSION is the build's, as the program's own.
inline const std::string VERSION_LINE = "nimbex " NIMBEX_VERSION "\n";

inline const std::string BANNER = "\n" + VERSION_LINE + "lists and copies out the cloud files of your Steam games\n\n";

// The account report for SteamFolder::DEFAULT_ACCOUNT, persona "Tester", logged on.
inline const std::string ACCOUNT_LINES =
    "Your ID 76561197960265733 - 5 1 1 1\nGetPersonaName Tester\n";

inline std::string game_header(std::uint32_t app_id, const std::string& display_name)
{
    return "\n### GAME " + std::to_string(app_id) + " - " + display_name + " ###\n";
}

// Expected paths are written with '/' wherever nimbex writes the host's
// separator.
inline std::string with_host_separators(std::string text)
{
    std::replace(text.begin(), text.end(), '/', HOST_SEPARATOR);
    return text;
}

// Where the copies of a run into a folder went, and what they did to their
// destinations: "in out: 2 new, 1 unchanged", of the counts that are not 0.
inline std::string in_folder(const std::string& folder, std::size_t added = 0, std::size_t changed = 0,
                             std::size_t unchanged = 0)
{
    std::vector<std::string> changes;
    if (added > 0)
        changes.push_back(std::to_string(added) + " new");
    if (changed > 0)
        changes.push_back(std::to_string(changed) + " changed");
    if (unchanged > 0)
        changes.push_back(std::to_string(unchanged) + " unchanged");
    std::string text = "in " + folder;
    for (std::size_t at = 0; at < changes.size(); ++at)
        text += (at == 0 ? ": " : ", ") + changes[at];
    return text;
}

// The closing line of a run with an output folder, for a run of fewer than
// 1024 bytes copied; destination is in_folder's or "written to standard
// output".
inline std::string summary_line(std::size_t files, std::size_t bytes, std::size_t apps,
                                const std::string& destination, std::size_t warnings = 0,
                                std::size_t not_copied = 0)
{
    auto counted = [](std::size_t count, const std::string& thing) {
        return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
    };
    std::string line = "nimbex: " + counted(files, "file") + ", " + std::to_string(bytes) + ".0 B from " +
                       counted(apps, "app") + " " + destination;
    if (warnings > 0)
        line += ", " + counted(warnings, "warning");
    if (not_copied > 0)
        line += ", " + counted(not_copied, "file") + " not copied";
    return line + "\n";
}

// What the first run into a folder that holds files but no catalogue says
// before its summary.
inline std::string first_catalogue_note(const std::string& folder)
{
    return "\nNote: " + folder +
           " had no catalogue, as a backup made before nimbex kept one: this run made one from the files it "
           "copied and found\n";
}

// The lines of a text in byte order, for output whose order a test does not
// fix (warnings of files met in folder order).
inline std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Where a test writes the name of a run's folder of earlier versions, which
// the run's start makes: "<run>" in expected paths and texts, filled in
// with the name the run chose.
inline const std::string RUN_FOLDER = "<run>";

inline std::string with_run_folder(std::string text, const std::string& run_folder)
{
    for (std::size_t at = 0; (at = text.find(RUN_FOLDER, at)) != std::string::npos; at += run_folder.size())
        text.replace(at, RUN_FOLDER.size(), run_folder);
    return text;
}

// ", 1 earlier copy kept in out/.nimbex-versions/<run>", as a summary shows it
// for the output folder named out.
inline std::string versions_kept(std::size_t count, const std::string& folder = "out")
{
    return ", " + std::to_string(count) + (count == 1 ? " earlier copy" : " earlier copies") + " kept in " +
           with_host_separators(folder + "/.nimbex-versions/" + RUN_FOLDER);
}
