// The writes of a restore: each file of the backup put back where the client
// keeps it, staged beside its destination and on the disk before it takes its
// place, and a file it replaces whose bytes differ kept first, as a copy on
// the disk, in the backup folder (the Steam folder may lie on another file
// system, where no link reaches).
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/backup_files.hpp"
#include "platform/host.hpp"

// A folder held open and the folders below it on a file's way, each opened
// from the one before it, never through a link.
struct HeldWay {
    const OutputFolder* top = nullptr;  // the caller's, held as long as the way
    std::vector<OutputFolder> below;    // outermost first
    std::string name;                   // the file's own, in the innermost folder
    const OutputFolder& innermost() const { return below.empty() ? *top : below.back(); }
};

// Holds the folders of the path ('/' between its components) below the top
// folder: made when make says so, else only those there. The error of the
// first that cannot be opened or made, a link standing in its place among
// them (std::errc::too_many_symbolic_link_levels).
std::error_code hold_way(const OutputFolder& top, std::string_view path, bool make, HeldWay& way);

// What a copy is to hold, when that is known.
struct ExpectedBytes {
    bool known = false;
    uint64 size = 0;
    Sha1Digest sha1{};
};

// Copies the regular file at one way's end to the other's: staged beside its
// destination, its bytes hashed as they pass, given the file's own
// modification time (in whole seconds), and put on the disk; then, unless
// the bytes are not those expected (the copy is then discarded with
// std::errc::illegal_byte_sequence), moved over the destination and that
// folder's entry put on the disk too. copied is what the copy holds.
std::error_code copy_durably(const HeldWay& from, const HeldWay& to, const ExpectedBytes& expected,
                             BackupFile& copied);
