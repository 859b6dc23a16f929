#include <cstring>

#include "export/output_path.hpp"
#include "platform/host.hpp"

namespace {

constexpr const char* LEADING_SET = "\\/. \t:";
constexpr const char* SEPARATORS = "\\/";

bool is_leading(char byte)
{
    return byte != '\0' && std::strchr(LEADING_SET, byte) != nullptr;
}

// Whether the folder (a cleaned prefix) is the made folder or one it lies in.
bool lies_in(const char* folder, std::size_t length, const std::string& made_folder)
{
    return made_folder.size() > length && made_folder[length] == HOST_SEPARATOR &&
           made_folder.compare(0, length, folder, length) == 0;
}

}  // namespace

char* clean_output_path(char* path)
{
    char* start = path;
    if (char* colon = std::strchr(path, ':')) {
        *colon = '_';
        start = colon + 1;
    }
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

void make_output_folders(char* path, std::string* made_folder)
{
    for (char* component = path;;) {
        char* separator = std::strchr(component, HOST_SEPARATOR);
        if (!separator) {
            if (made_folder)
                made_folder->assign(path, static_cast<std::size_t>(component - path));
            return;
        }
        if (separator != component) {
            auto length = static_cast<std::size_t>(separator - path);
            if (!made_folder || !lies_in(path, length, *made_folder)) {
                *separator = '\0';
                make_folder(path);
                *separator = HOST_SEPARATOR;
            }
        }
        component = separator + 1;
    }
}

char* make_output_dirs(char* path, std::string* made_folder)
{
    char* start = clean_output_path(path);
    make_output_folders(start, made_folder);
    return start;
}
