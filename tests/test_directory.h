// A fresh temporary working directory for one test, and whole-file helpers.
#pragma once

#include <string>

// Makes a new empty directory under the system's temporary directory and
// makes it the current directory, until the object goes; then goes back and
// removes it with everything in it.
struct TestDirectory {
    std::string path;
    std::string previous;
    TestDirectory();
    ~TestDirectory();
};

// The whole file as bytes, or "<missing>" when it does not exist.
std::string readFileBytes(const std::string& name);
void writeFileBytes(const std::string& name, const std::string& bytes);
bool fileExists(const std::string& name);
// The names in the current directory, sorted, joined with spaces.
std::string directoryListing();
// Makes a FIFO (named pipe) through the system's mkfifo command; false when
// it could not be made.
bool makeFifo(const std::string& name);
