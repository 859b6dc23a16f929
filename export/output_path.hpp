// Turns an output path that comes from the platform into a relative path below
// the working directory, and creates the folders it names.
#pragma once

// Cleans the path in place and returns the position inside it where the
// cleaned path starts.
char* make_output_dirs(char* path);
