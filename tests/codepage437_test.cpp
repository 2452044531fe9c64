// Code page 437 against Unicode: what keys and names turn into.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage437.h"
#include "platform/fake/iconv_ibm437.h"

namespace {

struct CodeCase {
    uint8_t byte;
    uint32_t unicode;
};

TEST(CodePage437, BytesAndCharactersBothWays) {
    const CodeCase cases[] = {{'A', 'A'},      {' ', ' '},      {130, 0x00E9}, {129, 0x00FC}, {0xDB, 0x2588},
                              {0xE1, 0x00DF},  {1, 0x263A},     {27, 0x2190},  {127, 0x2302}, {255, 0x00A0}};
    for (const CodeCase& c : cases) {
        EXPECT_EQ(cp437ToUnicode(c.byte), c.unicode) << int(c.byte);
        if (c.byte >= 32 && c.byte != 127) {
            EXPECT_EQ(unicodeToCp437(c.unicode), c.byte) << int(c.byte);
        }
    }
    EXPECT_EQ(unicodeToCp437(0x20AC), -1);  // the euro sign has no byte
    EXPECT_EQ(unicodeToCp437(0x0141), -1);  // nor has Ł
    EXPECT_EQ(unicodeToCp437(13), 13);      // control characters stay themselves
    char utf8[4];
    EXPECT_EQ(encodeUtf8(0x2302, utf8), 3);
    EXPECT_EQ(std::string(utf8, 3), "\xE2\x8C\x82");
}

// The fixed table against glibc's converter, where the two can differ: every
// byte outside the control positions, and every byte back again.
TEST(CodePage437, TableMatchesIconvIbm437) {
    ASSERT_TRUE(iconvHasIbm437()) << "glibc's IBM437 iconv module is missing: the cross-check cannot run";
    for (int b = 32; b < 256; b++) {
        if (b == 127) continue;  // the house symbol, where iconv gives DEL
        uint32_t expected = 0;
        ASSERT_TRUE(iconvIbm437ToUnicode(static_cast<uint8_t>(b), expected)) << b;
        EXPECT_EQ(cp437ToUnicode(static_cast<uint8_t>(b)), expected) << b;
        EXPECT_EQ(unicodeToCp437(expected), b) << b;
    }
}

}  // namespace
