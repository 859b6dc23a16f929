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

}  // namespace

char* make_output_dirs(char* path)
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
        *separator = '\0';
        if (separator != component) {
            if (std::strcmp(component, "..") == 0)
                component[0] = component[1] = '_';
            make_folder(start);
        }
        *separator = HOST_SEPARATOR;
        component = separator + 1;
    }
}
