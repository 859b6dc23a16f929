/*
 * Rewrites an output path inside its own buffer, then creates its folders from the same text.
 * Cleaning has to come first, because the folder walk splits at the host separator alone. The walk
 * cuts the text at each separator found, hands the shortened path to make_folder, and restores the
 * byte before searching on.
 */
#include <cstring>

#include "export/output_path.hpp"
#include "platform/host.hpp"

namespace {

constexpr const char* LEADING_SET = "\\/. \t:";
constexpr const char* SEPARATORS = "\\/";

bool is_leading(char byte)
{
    // strchr also finds the terminating '\0', so without the first test the skipping loop would
    // run past the end of the text.
    return byte != '\0' && std::strchr(LEADING_SET, byte) != nullptr;
}

// Whether the folder (a cleaned prefix) is the made folder or one it lies in.
bool lies_in(const char* folder, std::size_t length, const std::string& made_folder)
{
    // The separator test keeps "save" from matching inside "saves/", where byte 4 is 's'.
    return made_folder.size() > length && made_folder[length] == HOST_SEPARATOR &&
           made_folder.compare(0, length, folder, length) == 0;
}

// The cleaned path up to and including its last separator: the folder its
// file goes into.
std::size_t folder_length(const char* cleaned)
{
    const char* last_separator = std::strrchr(cleaned, HOST_SEPARATOR);
    return last_separator ? static_cast<std::size_t>(last_separator + 1 - cleaned) : 0;
}

}  // namespace

char* clean_output_path(char* path)
{
    char* start = path;
    if (char* colon = std::strchr(path, ':')) {
        *colon = '_';
        start = colon + 1;
    }
    // For "C:\..\a" the start moves past the colon, then over "\..\", leaving "a".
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

char* next_folder_to_make(char* cleaned, char* from, const std::string* made_folder)
{
    for (char* separator = from; (separator = std::strchr(separator, HOST_SEPARATOR)); ++separator) {
        // The first test also keeps separator[-1] from reading before the path.
        bool empty = separator == cleaned || separator[-1] == HOST_SEPARATOR;
        auto length = static_cast<std::size_t>(separator - cleaned);
        if (!empty && !(made_folder && lies_in(cleaned, length, *made_folder)))
            return separator;
    }
    return nullptr;
}

void make_output_folders(char* cleaned, std::string* made_folder)
{
    for (char* end = cleaned; (end = next_folder_to_make(cleaned, end, made_folder)); ++end) {
        *end = '\0';
        make_folder(cleaned);
        *end = HOST_SEPARATOR;
    }
    // Set only after the walk, which still compares against the previous path's folder.
    if (made_folder)
        made_folder->assign(cleaned, folder_length(cleaned));
}

char* make_output_dirs(char* path, std::string* made_folder)
{
    char* cleaned = clean_output_path(path);
    make_output_folders(cleaned, made_folder);
    return cleaned;
}
