// The storage calls of the real build: each is its POSIX call.
#include "platform/storage_calls.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Hands each call straight to the system and leaves errno as it was set, so callers must retry
// after EINTR and finish short writes themselves.
int storageOpen(const char* name, int flags, int mode) { return ::open(name, flags, mode); }

long storageRead(int fd, void* buffer, long capacity) {
    return static_cast<long>(::read(fd, buffer, static_cast<size_t>(capacity)));
}

long storageWrite(int fd, const void* bytes, long length) {
    return static_cast<long>(::write(fd, bytes, static_cast<size_t>(length)));
}

int storageSync(int fd) { return ::fsync(fd); }

// Flushes the data and the metadata needed to read it back, such as a new size, but may skip
// timestamps.
int storageDataSync(int fd) { return ::fdatasync(fd); }

int storageClose(int fd) { return ::close(fd); }

int storageUnlink(const char* name) { return ::unlink(name); }

int storageRemoveDirectory(const char* name) { return ::rmdir(name); }

int storageLink(const char* existing, const char* newName) { return ::link(existing, newName); }

// Replaces an existing target, where storageLink() fails with EEXIST.
int storageRename(const char* from, const char* to) { return std::rename(from, to); }

int storageTruncate(int fd, long long length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
