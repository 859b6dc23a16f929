/*
 * Each entry turns a file of 2 bytes into its saved form through write_file. The rename has to
 * stay first, because SAVES_IN_PLACE takes the three entries after it by position.
 */
#include "tests/support/saves.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

const Save SAVES[4] = {
    {"ByARenameOverIt",
     [](const fs::path& file) {
         fs::path written = file;
         written += ".tmp";
         write_file(written, "v2");
         fs::rename(written, file);
     },
     "", true},
    {"Grown", [](const fs::path& file) { write_file(file, "v2 and more"); },
     "its size went from 2 to 11 bytes", false},
    {"Shrunk", [](const fs::path& file) { write_file(file, "v"); }, "its size went from 2 to 1 bytes", false},
    {"InPlace", [](const fs::path& file) { write_file(file, "v2"); }, "", true},
};
