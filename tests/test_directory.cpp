// Temporary working directories for tests, with the standard library only.
#include "tests/test_directory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

// Gives each test a working directory of its own, so tests can use bare file names without meeting
// each other's files. The old directory is noted before the process moves; the destructor goes
// back there first and only then removes the tree. The current directory belongs to the whole
// process, so objects must go in the reverse order of their making.
TestDirectory::TestDirectory() {
    static std::atomic<int> counter{0};
    std::random_device seed;
    fs::path dir = fs::temp_directory_path() /
                   ("lapboard-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    previous = fs::current_path().string();
    path = dir.string();
    fs::current_path(dir);
}

TestDirectory::~TestDirectory() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    fs::current_path(previous, ignored);
    // A test may have taken write permission from the directory, and its entries could then not be
    // removed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

std::string readFileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFileBytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string& name) { return fs::exists(name); }

std::string directoryListing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : " ") + n;
    return joined;
}

bool makeFifo(const std::string& name) {
    // The name is the test's own, never a stranger's: no quoting needed.
    return std::system(("mkfifo '" + name + "'").c_str()) == 0 && fs::is_fifo(name);
}
