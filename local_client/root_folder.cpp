/*
 * Words a lookup's outcome for a message, taking the text from the error code only for
 * Lookup::failed.
 */
#include "local_client/root_folder.hpp"

namespace fs = std::filesystem;

std::string lookup_failure(const FoundFile& found, const fs::path& folder)
{
    switch (found.outcome) {
    case Lookup::found:
    case Lookup::missing:
        return "not found";
    case Lookup::leads_out:
        // With leads_to empty, as the Windows lookup leaves it, the text ends at the folder.
        return "a link leads out of " + utf8_text(folder) + (found.leads_to.empty() ? "" : ", to " + found.leads_to);
    case Lookup::not_regular:
        return "not a regular file";
    case Lookup::failed:
        break;
    }
    return found.error.message();
}
