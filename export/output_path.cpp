/*
 * Path cleaning is done on the text alone, and the folder walks then trust the separators it
 * leaves. Both walks go component by component from the output folder, opening each folder from
 * the one before it, so that no path is resolved as a whole; open_path_folders makes what is
 * missing, while path_leads_to only looks.
 */
#include <cstring>
#include <utility>

#include "export/output_path.hpp"
#include "platform/host.hpp"

namespace {

constexpr const char* LEADING_SET = "\\/. \t:";
constexpr const char* SEPARATORS = "\\/";

bool is_leading(char byte)
{
    // strchr also finds the terminator of the set, so without the first test the skipping loop
    // would run past the end of a path made up of leading bytes.
    return byte != '\0' && std::strchr(LEADING_SET, byte) != nullptr;
}

}  // namespace

char* clean_output_path(char* path)
{
    char* start = path;
    if (char* colon = std::strchr(path, ':')) {
        *colon = '_';
        start = colon + 1;
    }
    // "C:/../a/../b" starts at "a/../b" after this loop, and the loop over the components turns it
    // into "a/__/b".
    while (is_leading(*start))
        *start++ = '_';

    for (char* component = start;;) {
        char* separator = component + std::strcspn(component, SEPARATORS);
        if (*separator == '\0')
            return start;
        if (separator - component == 2 && component[0] == '.' && component[1] == '.')
            component[0] = component[1] = '_';
        *separator = HOST_SEPARATOR;
        component = separator + 1;
    }
}

const char* next_folder_to_make(const char* cleaned, const char* from)
{
    for (const char* separator = from; (separator = std::strchr(separator, HOST_SEPARATOR)); ++separator) {
        // The first test also keeps separator[-1] from reading before the path. In "a//b/c" the
        // separators at 1 and 4 are returned, and the one at 2 is passed over.
        bool empty = separator == cleaned || separator[-1] == HOST_SEPARATOR;
        if (!empty)
            return separator;
    }
    return nullptr;
}

std::error_code open_path_folders(const OutputFolder& output, const char* cleaned, OutputFolder& folder,
                                  std::size_t& reached)
{
    folder = OutputFolder();
    for (const char* end = cleaned; (end = next_folder_to_make(cleaned, end)); ++end) {
        const char* name = end;
        while (name > cleaned && name[-1] != HOST_SEPARATOR)
            --name;
        OutputFolder inner;
        std::error_code error = open_folder_below(folder.is_open() ? folder : output,
                                                  std::string_view(name, static_cast<std::size_t>(end - name)), inner);
        if (error) {
            reached = static_cast<std::size_t>(end - cleaned);
            folder = OutputFolder();
            return error;
        }
        // The parent has to stay open until the inner folder is opened from it, hence the separate
        // variable and the move.
        folder = std::move(inner);
    }
    return std::error_code();
}

bool path_leads_to(const OutputFolder& output, std::string_view cleaned, const FileIdentity& identity)
{
    OutputFolder folder;
    std::size_t start = 0;
    for (std::size_t end; (end = cleaned.find(HOST_SEPARATOR, start)) != std::string_view::npos; start = end + 1) {
        if (end == start)
            continue;
        OutputFolder inner;
        if (open_held_folder(folder.is_open() ? folder : output, cleaned.substr(start, end - start),
                             FolderOpening::existing, inner))
            return false;
        folder = std::move(inner);
    }
    // The look at a destination takes the identity of what stands there.
    EarlierCopy found;
    (void)open_earlier_copy(folder.is_open() ? folder : output, cleaned.substr(start), 0, found);
    return found.found == FoundAtDestination::file && found.identity == identity;
}
