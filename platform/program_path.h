// The program's own path: the path it was started by, made absolute, with
// symlinks kept, so that one installed program serves several world folders
// through links. Its own bytes are read through the kernel's link.
#pragma once

#include <string>

// Records the path from argv[0] (relative names joined to the current folder, bare names looked up
// in PATH).
void set_program_path(const char* argv0);
// The recorded path; until set_program_path runs, the kernel's name of the running file.
std::string get_program_path();
// A name that reads the running program's bytes, even after its file was replaced.
const char* own_program_file_name();
