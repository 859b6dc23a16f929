#include "export/output_path.hpp"

char* make_output_dirs(char* path)
{
    return path;
}
