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

char* make_output_dirs(char* path, std::string* made_folder)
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
        if (*separator == '\0') {
            if (made_folder)
                made_folder->assign(start, static_cast<std::size_t>(component - start));
            return start;
        }
        *separator = '\0';
        if (separator != component) {
            if (std::strcmp(component, "..") == 0)
                component[0] = component[1] = '_';
            auto length = static_cast<std::size_t>(separator - start);
            if (!made_folder || !lies_in(start, length, *made_folder))
                make_folder(start);
        }
        *separator = HOST_SEPARATOR;
        component = separator + 1;
    }
}
