// libFuzzer target: any bytes as "kavrol.dat" are loaded or refused, never
// read past their end, and a loaded table saves and loads back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

std::string bytesOf(const char* name) {
    std::string text;
    if (FILE* f = std::fopen(name, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
        std::fclose(f);
    }
    return text;
}

bool enterScratchDirectory() {
    static bool done = false;
    if (done) return true;
    // A name of its own: fuzzers of other builds may run at the same time.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lapboard-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    done = true;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enterScratchDirectory();
    std::string input(reinterpret_cast<const char*>(data), size);
    if (FILE* f = std::fopen(StandingsFileName, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    LoadResult result = loadStandings();
    if (bytesOf(StandingsFileName) != input) std::abort();  // the load never writes
    if (result.exitStatus != 0) {
        if (std::strchr(result.message, '\n') == nullptr && result.exitStatus != 1) std::abort();
        return 0;
    }
    if (!saveStandings()) std::abort();
    std::string first = bytesOf(StandingsFileName);
    if (loadStandings().exitStatus != 0) std::abort();
    if (!saveStandings()) std::abort();
    if (bytesOf(StandingsFileName) != first) std::abort();  // a saved file round-trips
    return 0;
}
