// Append-only journal files on POSIX.
#include "platform/platform_journal_file.h"

#include <cerrno>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/storage_calls.h"

namespace {

// Flushes the directory that holds `name`, so that a new or renamed entry
// survives a power cut.
bool syncParentDirectory(const char* name) {
    char copy[4096];
    size_t length = std::strlen(name);
    if (length >= sizeof copy) return false;
    std::memcpy(copy, name, length + 1);
    int fd = storageOpen(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool synced = storageSync(fd) == 0;
    storageClose(fd);
    return synced;
}

// Keeps only a descriptor of a regular file. The open never blocks: a FIFO
// of the journal's name would otherwise hang the start-up.
int regularOnly(int fd) {
    if (fd < 0) return fd;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
    storageClose(fd);
    errno = EINVAL;
    return -1;
}

}  // namespace

int journalFileOpenAppend(const char* name) {
    int fd = storageOpen(name, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd >= 0) return regularOnly(fd);
    if (errno != ENOENT) return -1;
    fd = storageOpen(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (!syncParentDirectory(name)) {
        storageClose(fd);
        return -1;
    }
    return fd;
}

bool journalFileAppend(int handle, const char* bytes, int length) {
    if (handle < 0) return false;
    if (!writeAllToDescriptor(handle, bytes, length)) return false;
    while (storageDataSync(handle) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

long long journalFileSize(int handle) {
    struct stat status;
    if (handle < 0 || ::fstat(handle, &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

bool journalFileTruncate(int handle, long long length) {
    if (handle < 0 || storageTruncate(handle, length) != 0) return false;
    while (storageDataSync(handle) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int journalFileOpenRead(const char* name) {
    // O_NOFOLLOW: a link named kavrol.log is refused, as for kavrol.dat.
    int fd = storageOpen(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd >= 0) return regularOnly(fd) >= 0 ? fd : -2;
    return errno == ENOENT ? -1 : -2;
}

int journalFileRead(int handle, char* buffer, int capacity) {
    if (handle < 0) return -1;
    for (;;) {
        long n = storageRead(handle, buffer, capacity);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

bool journalFileIdentity(int handle, unsigned long long identity[2]) {
    struct stat status;
    if (handle < 0 || ::fstat(handle, &status) != 0) return false;
    identity[0] = static_cast<unsigned long long>(status.st_dev);
    identity[1] = static_cast<unsigned long long>(status.st_ino);
    return true;
}

bool journalFileSeek(int handle, long long offset) {
    return handle >= 0 && ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool journalFileClose(int handle) {
    if (handle < 0) return false;
    return storageClose(handle) == 0;
}

JournalMove journalFileMove(const char* from, const char* to) {
    // A hard link refuses an existing target; the old name then goes.
    if (storageLink(from, to) == 0) {
        if (storageUnlink(from) != 0) return JournalMove::Failed;
    } else {
        if (errno == ENOENT) return JournalMove::Missing;
        if (errno == EEXIST) return JournalMove::TargetExists;
        if (errno != EPERM && errno != EOPNOTSUPP) return JournalMove::Failed;
        // A file system without links: the lock keeps others out, so a
        // check before the rename is enough.
        struct stat existing;
        if (::lstat(to, &existing) == 0) return JournalMove::TargetExists;
        if (storageRename(from, to) != 0) return errno == ENOENT ? JournalMove::Missing : JournalMove::Failed;
    }
    return syncParentDirectory(to) ? JournalMove::Moved : JournalMove::Failed;
}
