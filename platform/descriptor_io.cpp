// Writing to an open file descriptor.
#include "platform/descriptor_io.h"

#include <cerrno>
#include <unistd.h>

bool writeAllToDescriptor(int fd, const char* bytes, long length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, static_cast<size_t>(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= n;
    }
    return true;
}
