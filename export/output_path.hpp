// Turns an output path that comes from the platform into a relative path below
// the working directory, and creates the folders it names.
#pragma once

#include <string>

// Cleans the path in place and returns the position inside it where the
// cleaned path starts: everything up to the first ':' and any run of
// separators, dots, spaces, tabs and colons after it are cut, a folder named
// exactly ".." becomes "__", and every separator becomes the host's. Makes no
// folder.
char* clean_output_path(char* path);

// Creates each folder of a cleaned path, outermost first, one level per call;
// the last component is the file's own name and is left alone, and empty
// components make nothing. A folder that cannot be made shows when the file
// is opened. The path is changed while it is walked and is as it was on
// return.
//
// For a run of paths that share folders, as one app's sorted files do, the
// caller may keep made_folder from call to call: the folder the previous
// path's file went into (its text up to its last separator). Folders within
// it are taken to be there and are not made again, and it is then set to
// this path's folder. A folder removed meanwhile shows at the open as well;
// the caller then clears made_folder and starts the path afresh.
void make_output_folders(char* path, std::string* made_folder = nullptr);

// Both: cleans the path in place, creates its folders, and returns where the
// cleaned path starts.
char* make_output_dirs(char* path, std::string* made_folder = nullptr);
