// The two steps of the export's output path as one call, for the tests and
// the fuzz target that check what they make together.
#pragma once

#include <cstddef>

#include "export/output_path.hpp"

// Cleans the path and makes its folders below the output folder, as the
// export does for each file; a folder that cannot be made shows when the
// file is opened.
inline char* make_output_dirs(const OutputFolder& output, char* path)
{
    char* cleaned = clean_output_path(path);
    OutputFolder folder;
    std::size_t reached;
    (void)open_path_folders(output, cleaned, folder, reached);
    return cleaned;
}
