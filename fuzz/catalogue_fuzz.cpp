// Any bytes as a backup's catalogue: reading ends with a fault that names a
// line of the text or with none, what was read before it writes out as a
// catalogue that reads back to the same text, and the state of the backup at
// any run it names can be told.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/catalogue.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CatalogueReading reading = parse_catalogue(text);
    if (reading.fault) {
        check(!reading.fault->what.empty());
        int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        check(reading.fault->line >= 1 && reading.fault->line <= lines);
    }

    std::string written = catalogue_text(reading.catalogue);
    CatalogueReading again = parse_catalogue(written);
    check(!again.fault);
    check(catalogue_text(again.catalogue) == written);
    if (!reading.fault)
        check(again.catalogue.files.size() == reading.catalogue.files.size());

    for (const CatalogueEntry& entry : reading.catalogue.files)
        for (const std::string& run : {entry.copied_by, entry.replaced_by})
            if (!run.empty())
                for (const CatalogueEntry* held : state_when_run_began(reading.catalogue, run))
                    check(held >= reading.catalogue.files.data() &&
                          held < reading.catalogue.files.data() + reading.catalogue.files.size());
    check(current_state(reading.catalogue).size() <= reading.catalogue.files.size());
    return 0;
}
