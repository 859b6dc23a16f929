// Turns an output path that comes from the platform into a relative path below
// the working directory, and creates the folders it names.
#pragma once

#include <string>

// Cleans the path in place and returns the position inside it where the
// cleaned path starts: everything up to the first ':' and any run of
// separators, dots, spaces, tabs and colons after it are cut, a folder named
// exactly ".." becomes "__", and every separator becomes the host's. Creates
// each folder of the result, outermost first, one level per call; the last
// component is the file's own name and is left alone. A folder that cannot be
// made shows when the file is opened.
//
// For a run of paths that share folders, as one app's sorted files do, the
// caller may keep made_folder from call to call: the folder the previous
// path's file went into (its cleaned text up to its last separator). Folders
// within it are taken to be there and are not made again, and it is then set
// to this path's folder. A folder removed meanwhile shows at the open as well;
// the caller then clears made_folder and starts the path afresh.
char* make_output_dirs(char* path, std::string* made_folder = nullptr);

// The two steps of make_output_dirs. The first touches nothing but the text:
// it cleans the path in place and returns where the cleaned path starts.
char* clean_output_path(char* path);

// The second: creates the folders of a cleaned path, as make_output_dirs
// does, and sets made_folder, when given, to the folder its file goes into.
// The path is changed while it is walked and is as it was on return.
void make_output_folders(char* cleaned, std::string* made_folder = nullptr);

// The separator that ends the next folder of a cleaned path to be made, looked
// for from the position from (the path's start at first, then the byte after
// the folder before), or nullptr when no folder is left: empty components and
// the folders within made_folder, when given, are passed over.
char* next_folder_to_make(char* cleaned, char* from, const std::string* made_folder = nullptr);
