// Random bytes for tests, with a switch that takes the source away.
#include "platform/fake/fake_random.h"

#include <sodium.h>

#include "platform/station_crypto.h"

bool fakeRandomFails = false;
int fakeRandomCalls = 0;

bool randomBytes(uint8_t* out, size_t count) {
    fakeRandomCalls++;
    if (fakeRandomFails || !startCrypto()) return false;
    randombytes_buf(out, count);
    return true;
}
