// Stand-in letters through Unicode's canonical decomposition (libunistring).
#include "platform/letter_fallback.h"

#include <uninorm.h>

#include "platform/codepage437.h"

namespace {

// Letters without a decomposition that readers still see as a plain letter
// with a mark through it; Æ, æ and ß are in code page 437 itself.
struct PlainForm {
    uint32_t codePoint;
    const char* letters;
};
const PlainForm PlainForms[] = {
    {0x00D8, "O"},  {0x00F8, "o"},  {0x0110, "D"},  {0x0111, "d"},  {0x0126, "H"}, {0x0127, "h"},
    {0x0131, "i"},  {0x0141, "L"},  {0x0142, "l"},  {0x0152, "OE"}, {0x0153, "oe"}, {0x0166, "T"},
    {0x0167, "t"},  {0x00DE, "Th"}, {0x00FE, "th"}, {0x00D0, "D"},  {0x0180, "b"},  {0x0197, "I"},
    {0x01B5, "Z"},  {0x01B6, "z"},  {0x0132, "IJ"}, {0x0133, "ij"},
};

bool shownByBoard(uint32_t codePoint) { return codePoint >= 0x20 && unicodeToCp437(codePoint) > 0; }

}  // namespace

int nearestCp437Letters(uint32_t codePoint, uint8_t* bytes) {
    for (const PlainForm& form : PlainForms) {
        if (form.codePoint != codePoint) continue;
        int count = 0;
        for (const char* p = form.letters; *p; p++) bytes[count++] = static_cast<uint8_t>(*p);
        return count;
    }
    // Strip one accent at a time: Ǻ is Å with an acute, and Å is on the board.
    uint32_t current = codePoint;
    for (int depth = 0; depth < 4; depth++) {
        ucs4_t parts[UC_DECOMPOSITION_MAX_LENGTH];
        int length = uc_canonical_decomposition(current, parts);
        if (length <= 0) return 0;
        current = parts[0];
        if (shownByBoard(current)) {
            bytes[0] = static_cast<uint8_t>(unicodeToCp437(current));
            return 1;
        }
    }
    return 0;
}
