// Turns an output path that comes from the platform into a relative path below
// the working directory, and creates the folders it names.
#pragma once

// Cleans the path in place and returns the position inside it where the
// cleaned path starts: everything up to the first ':' and any run of
// separators, dots, spaces, tabs and colons after it are cut, a folder named
// exactly ".." becomes "__", and every separator becomes the host's. Creates
// each folder of the result, outermost first, one level per call; the last
// component is the file's own name and is left alone. A folder that cannot be
// made shows when the file is opened.
char* make_output_dirs(char* path);
