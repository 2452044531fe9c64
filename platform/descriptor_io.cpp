// Writing to an open file descriptor.
#include "platform/descriptor_io.h"

#include <cerrno>

#include "platform/storage_calls.h"

// Calls storageWrite until nothing is left, moving past the bytes each call took; a length of zero
// succeeds without a call.
bool writeAllToDescriptor(int fd, const char* bytes, long length) {
    while (length > 0) {
        long n = storageWrite(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= n;
    }
    return true;
}
