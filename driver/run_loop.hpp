// The entry point's work: banner, usage, help and version, run mode and the
// loop of one platform connection per app ID.
#pragma once

#include <optional>

#include "export/cloud_export.hpp"

// Installed mode for an empty argument, one that begins with '-', or "ALL" in
// any letter case; listed mode otherwise.
RunMode choose_run_mode(const char* first_argument);

// NIMBEX_KEEP_VERSIONS's value: how many earlier versions of each file are
// kept. Unset or empty keeps the default; none for anything but a decimal
// number from 0 to MOST_KEPT_VERSIONS, digits alone.
std::optional<int> kept_versions_setting(const char* text);

// Writes the platform's texts to standard error, each as it stands; a
// warning (SEVERITY_WARNING) makes the run end with status 1 after the last
// app, a note does not, and only warnings count in the run's summary.
void warning_hook(int severity, const char* text);

// Returns the exit status.
int run_nimbex(int argc, char** argv);
