// glibc's iconv IBM437 converter, one byte at a time.
#include "platform/fake/iconv_ibm437.h"

#include <iconv.h>

namespace {

// UCS-4LE gives exactly four bytes per character, lowest first, with no byte order mark. The
// caller closes the descriptor.
iconv_t openIbm437() { return iconv_open("UCS-4LE", "IBM437"); }

}  // namespace

bool iconvHasIbm437() {
    iconv_t cd = openIbm437();
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

bool iconvIbm437ToUnicode(uint8_t byte, uint32_t& codePoint) {
    iconv_t cd = openIbm437();
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char in = static_cast<char>(byte);
    unsigned char out[4] = {0, 0, 0, 0};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = 4;
    // Success also needs all four output bytes filled. For byte 0xC4 they are 00 25 00 00, which
    // make 0x2500 below; on failure codePoint keeps its old value.
    bool converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && outLeft == 0;
    iconv_close(cd);
    if (converted) codePoint = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    return converted;
}
