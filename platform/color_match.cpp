// The nearest colour of a table, by squared distance.
#include "platform/color_match.h"

// Scans the whole table for the smallest sum of squared channel differences, with -1 meaning no
// entry measured yet; an empty table gives 0, so callers need at least one entry.
int nearestColor(const uint8_t rgb[3], const uint8_t (*table)[3], int count) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; i++) {
        long d = 0;
        for (int c = 0; c < 3; c++) {
            long diff = static_cast<long>(rgb[c]) - table[i][c];
            d += diff * diff;
        }
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}
