// The catalogue of a backup folder: what the backup holds (every copy and
// every kept earlier version, which app and cloud file each is, its size,
// SHA-1 and time, and the runs that copied and replaced it), as plain data and
// as the text of the folder's .nimbex-catalogue (doc/catalogue.md). Plain text
// rules: no file is touched here.
//
// The backup's checks and restores are built on these declarations: they are
// kept as they stand, and grow only by additions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/steam_types.hpp"
#include "local_client/sha1.hpp"
#include "platform/own_names.hpp"

// CATALOGUE_NAME (own_names.hpp), directly in the backup folder. No cleaned
// cloud name reaches it: cleaning cuts leading dots.

// The format this build writes, and the newest it reads.
inline constexpr unsigned CATALOGUE_FORMAT = 1;

enum class CatalogueKind {
    copy,     // the current copy, at its path below the backup folder
    version,  // an earlier version, at .nimbex-versions/<replaced_by>/<its path>
    // A file that a restore replaced, kept where a version of the run would
    // lie: it never was one of the backup's copies, and belongs to the state
    // of that run's start alone (restoring that run undoes the restore).
    displaced,
};

struct CatalogueEntry {
    CatalogueKind kind = CatalogueKind::copy;
    AppId_t app_id = 0;
    uint64 account = 0;  // the 64-bit ID of the account whose file it is
    // "0" for a file below the app's remote/ folder; else the root's name as
    // the cloud name's %<name>%/ prefix writes it ("WinMyDocuments").
    std::string root = "0";
    std::string cloud_name;  // as the platform lists it
    // Below the backup folder (for a version, below its run folder), '/'
    // between its components on every host, each as the export names it.
    std::string path;
    uint64 size = 0;
    Sha1Digest sha1{};
    // The file's modification time, Unix seconds: for a copy the cloud file's
    // time it was given, 0 where that was not known; for a kept file its own.
    int64 time = 0;
    // Run folder names (version_names.hpp). copied_by is empty where the run
    // that wrote the bytes is not known: a file found in the backup rather
    // than written by a recorded run, or one a restore kept. replaced_by is
    // empty for a copy, and for a version the run whose folder holds it.
    std::string copied_by;
    std::string replaced_by;
};

struct CatalogueApp {
    AppId_t app_id = 0;
    std::string name;  // the game's name as its header shows it
};

struct Catalogue {
    std::vector<CatalogueApp> apps;
    std::vector<CatalogueEntry> files;
};

// A field as the catalogue stores it: bytes 0x00-0x1F, 0x7F, '%' and every
// byte that is not part of valid UTF-8 written %XX (upper-case hex), every
// other byte as it is, so that names stay readable and no byte is lost.
std::string escape_catalogue_field(std::string_view text);

// The text of a stored field; none when it holds a '%' not followed by two
// hex digits, or a byte that must have been escaped.
std::optional<std::string> unescape_catalogue_field(std::string_view field);

struct CatalogueFault {
    int line = 0;  // from 1
    std::string what;
};

// What a reading found: every record up to the first fault, and the fault.
// A catalogue with a fault is not to be acted on.
struct CatalogueReading {
    Catalogue catalogue;
    std::optional<CatalogueFault> fault;
};

// Reads the catalogue's text. A fault is anything that is not the format:
// a first line other than the format's (a newer format is named as such),
// a record of another kind or with other fields than its kind has, a field
// that is no number, digest or run name where one stands, a path that is
// absolute or has an empty, "." or ".." component or a '\', or whose first
// component starts with '.' (the tool's own files), a cloud name that does
// not start with the %<root>%/ of its root, a version copied after it was
// replaced, a file of an app with no app record before it, a second record of
// an app or of a file at one place, and a last line that does not end in a
// newline (a file cut short). Never reads past the text.
CatalogueReading parse_catalogue(std::string_view text);

// The catalogue's text, exactly: its first line, the apps by ID, then the
// files by path, each copy before its versions, the versions by their runs'
// order; so that the same backup always gives the same bytes. The entries are
// taken as they are: parse_catalogue reads back what a valid catalogue gives.
std::string catalogue_text(const Catalogue& catalogue);

// Where the entry's file lies below the backup folder, '/' between
// components: its path, or for a version or a displaced file
// .nimbex-versions/<replaced_by>/<path>.
std::string entry_location(const CatalogueEntry& entry);

// The root a cloud name lies in as the platform names it: the <name> of a
// leading %<name>%/, else "0".
std::string cloud_root_of(std::string_view cloud_name);

// Whether run a began before run b, as their folders order (version_names.hpp);
// an empty name (not known) before every run.
bool run_before(std::string_view a, std::string_view b);

// The entries that held the backup's state of each cloud file (an app's
// cloud name) when the run of that name began: what that run's own folder
// holds (a version, or a file a restore displaced), if anything; else of the
// copies and versions there at its start, the one replaced soonest after it
// (a copy last), then the one copied latest, then the first in the
// catalogue. An entry is there from the run that copied it; where that is not
// known, from the latest run that replaced a version at the same path before
// it was replaced (none: from before every run). In the catalogue's order of
// its files. Run names that no entry knows give what the rule gives all the
// same.
std::vector<const CatalogueEntry*> state_when_run_began(const Catalogue& catalogue, std::string_view run);

// The backup's state now: the copy of each cloud file (of two, as when a
// game's folder was renamed, the one copied latest).
std::vector<const CatalogueEntry*> current_state(const Catalogue& catalogue);
