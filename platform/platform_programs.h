// Another program of the package, run to its end with its output taken.
#pragma once

#include <string>

// The path of the program `name` in the running program's own directory
// (/usr/bin for the package, the build directory for a build), into `out`.
// False when it is not there or cannot be run.
bool siblingProgram(const char* name, std::string& out);

// Runs `path` with `args` (argv[0] first, ending in nullptr) in the current
// directory, its standard input /dev/null and its standard error ours, and
// reads its standard output to the end into `output`. Returns its exit
// status, or -1 when it could not be run or did not exit by itself
// (`reason` says which).
int runProgramReading(const char* path, const char* const* args, std::string& output, std::string& reason);
