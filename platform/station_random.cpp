// Random bytes from the system's source, through libsodium.
#include "platform/station_crypto.h"

#include <sodium.h>

bool randomBytes(uint8_t* out, size_t count) {
    if (!startCrypto()) return false;
    randombytes_buf(out, count);
    return true;
}
