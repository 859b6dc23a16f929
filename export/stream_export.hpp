// The copies onto standard output (the output folder "-"): each file's line,
// then exactly the bytes it announces.
#pragma once

#include <string>

#include "export/cloud_file.hpp"

// The line announces exactly the bytes behind it, so that a reader that
// frames the stream by the sizes keeps its place: the file is read first,
// and one that cannot be given whole is announced with 0 bytes. False when
// the file did not go out whole.
bool stream_cloud_file(ListedFile& file, CopyBuffer& buffer, std::string& line);
