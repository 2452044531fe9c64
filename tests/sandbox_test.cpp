// The live results' sandbox on the real kernel: after dropWriteRights() the
// process can read the race's files but neither write into one it did not
// hold open nor make a new one. Each case runs in a child of its own
// (a death test), since the rights never come back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sandbox.h"
#include "tests/test_directory.h"

namespace {

// In the child: the sandbox, then what `attempt` names. Exits 0 when the
// attempt was refused, 1 when it went through, 2 when reading failed.
void afterTheSandbox(const std::string& attempt) {
    dropWriteRights(0);
    std::FILE* read = std::fopen("kavrol.dat", "r");
    if (!read) std::exit(2);
    std::fclose(read);
    std::FILE* f = std::fopen(attempt == "write" ? "kavrol.dat" : "kavrol.new", attempt == "write" ? "r+" : "w");
    if (f) {
        std::fputs("x", f);
        std::fclose(f);
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace

TEST(SandboxDeathTest, NoFileIsWrittenOrMadeAfterTheRightsAreDropped) {
    if (!landlockAvailable()) GTEST_SKIP() << "this kernel has no Landlock";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* attempt : {"write", "make"}) {
        SCOPED_TRACE(attempt);
        TestDirectory directory;
        writeFileBytes("kavrol.dat", "36000%\na%Red%0%99999%0%0%\n");
        EXPECT_EXIT(afterTheSandbox(attempt), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(readFileBytes("kavrol.dat"), "36000%\na%Red%0%99999%0%0%\n");
    }
}
