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

namespace {

bool dataSync(int fd) {
    while (storageDataSync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int openRegular(const char* name, int flags) {
    return regularOnly(storageOpen(name, flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0));
}

// Copies `from`'s bytes [offset, end) to the end of `to`. False on a failure,
// also when `from` ends before `end`.
bool copyRange(int from, long long offset, long long end, int to) {
    if (::lseek(from, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
    char chunk[16384];
    while (offset < end) {
        long long wanted = end - offset < static_cast<long long>(sizeof chunk) ? end - offset : sizeof chunk;
        int n = journalFileRead(from, chunk, static_cast<int>(wanted));
        if (n <= 0) return false;
        if (!writeAllToDescriptor(to, chunk, n)) return false;
        offset += n;
    }
    return true;
}

// How many of the mirror's bytes match the journal's first `length` from
// the start, and whether the whole mirror does (it then holds their start).
long long matchingStart(int journal, long long length, int mirror, bool& wholeMirrorMatches) {
    char a[16384], b[16384];
    long long same = 0;
    wholeMirrorMatches = false;
    for (;;) {
        int m = journalFileRead(mirror, b, sizeof b);
        if (m < 0) return -1;
        if (m == 0) {
            wholeMirrorMatches = true;
            return same;
        }
        if (m > length - same) return same;  // the mirror is longer
        int got = 0;
        while (got < m) {
            int n = journalFileRead(journal, a + got, m - got);
            if (n < 0) return -1;
            if (n == 0) return same;  // the journal is shorter than it was said to be
            got += n;
        }
        if (std::memcmp(a, b, static_cast<size_t>(m)) != 0) return same;
        same += m;
    }
}

// Writes the journal's first `length` bytes anew as `mirror`, through a
// temporary and a rename.
bool rewriteMirror(int journal, long long length, const char* mirror) {
    char temporary[4096];
    int n = std::snprintf(temporary, sizeof temporary, "%s.~nw", mirror);
    if (n < 0 || n >= static_cast<int>(sizeof temporary)) return false;
    if (storageUnlink(temporary) != 0 && errno != ENOENT) return false;
    int to = storageOpen(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (to < 0) return false;
    bool ok = copyRange(journal, 0, length, to) && dataSync(to);
    ok = storageClose(to) == 0 && ok;
    ok = ok && storageRename(temporary, mirror) == 0;
    if (!ok) {
        storageUnlink(temporary);
        return false;
    }
    return syncParentDirectory(mirror);
}

}  // namespace

bool journalFileCopyOn(const char* journal, const char* mirror, long long from, long long to) {
    if (from < 0 || to < from) return false;
    int source = openRegular(journal, O_RDONLY);
    if (source < 0) return false;
    if (journalFileSize(source) < to) {
        storageClose(source);
        return false;
    }
    int fd = openRegular(mirror, O_WRONLY | O_APPEND);
    bool ok = fd >= 0 && journalFileSize(fd) == from && copyRange(source, from, to, fd) && dataSync(fd);
    if (fd >= 0) ok = storageClose(fd) == 0 && ok;
    storageClose(source);
    return ok;
}

bool journalFileMirror(const char* journal, const char* mirror, long long length) {
    int from = openRegular(journal, O_RDONLY);
    if (from < 0) return false;
    unsigned long long journalIdentity[2], mirrorIdentity[2];
    // Nothing is written from a journal that lacks what was asked for.
    bool ok = length >= 0 && journalFileSize(from) >= length && journalFileIdentity(from, journalIdentity);
    int to = ok ? openRegular(mirror, O_RDONLY) : -1;
    if (to >= 0) {
        // A mirror that is the journal itself (a link, the race's own folder) is never written.
        ok = journalFileIdentity(to, mirrorIdentity) &&
             (journalIdentity[0] != mirrorIdentity[0] || journalIdentity[1] != mirrorIdentity[1]);
        bool prefix = false;
        long long same = ok ? matchingStart(from, length, to, prefix) : -1;
        storageClose(to);
        if (ok && same >= 0 && prefix) {
            int append = openRegular(mirror, O_WRONLY | O_APPEND);
            ok = append >= 0 && journalFileSize(append) == same && copyRange(from, same, length, append) &&
                 dataSync(append);
            if (append >= 0) ok = storageClose(append) == 0 && ok;
            storageClose(from);
            return ok;
        }
        ok = ok && same >= 0;
    } else if (ok) {
        ok = errno == ENOENT || errno == EINVAL;  // missing, or no regular file: made anew
    }
    ok = ok && rewriteMirror(from, length, mirror);
    storageClose(from);
    return ok;
}
