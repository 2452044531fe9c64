// The storage calls for tests: each runs the real POSIX call, with the
// fault switches before it and the power-cut model's bookkeeping after it.
#include "platform/storage_calls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fake/journal_faults.h"
#include "platform/fake/power_cut_model.h"

// Wraps each real storage call between a fault check and the power-cut model. A descriptor that a
// power cut ended is refused first with EBADF, then faultStep() or faultAllowed() may fail the
// call, and only a call that succeeded updates what the model holds as safe. Callers see ordinary
// POSIX results, with errno set.
JournalFaults journalFaults = {false, 0, false, 0};

void resetJournalFaults() { journalFaults = {false, 0, false, 0}; }

long long storageBytesRead = 0;

namespace {

bool isDirectory(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

bool isAppending(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) != 0;
}

// A descriptor a power cut ended: the call fails as on a closed one.
bool refusedAsGone(int fd) {
    if (!modelDescriptorGone(fd)) return false;
    errno = EBADF;
    return true;
}

}  // namespace

int storageOpen(const char* name, int flags, int mode) {
    // Refused before faultStep(), so this failure uses up no step.
    if ((flags & O_APPEND) != 0 && journalFaults.failOpens) {
        errno = EACCES;
        return -1;
    }
    bool creating = (flags & O_CREAT) != 0;
    bool existed = true;
    if (creating) {
        struct stat status;
        // Looked up before the open, since afterwards the name exists either way. The step must
        // also come first: it may start the model, which takes every file then present as safe.
        existed = ::lstat(name, &status) == 0;
        if (!faultStep(FileOp::Create)) return -1;
    } else if (!faultAllowed((flags & O_ACCMODE) == O_RDONLY && (flags & O_DIRECTORY) == 0 ? FileOp::OpenRead
                                                                                            : FileOp::None)) {
        return -1;
    }
    int fd = ::open(name, flags, mode);
    if (fd < 0 || isDirectory(fd)) return fd;
    // A new file starts with no safe bytes. An existing one opened with O_CREAT keeps those of its
    // latest sync.
    if (creating && !existed) modelFileCreated(fd);
    modelOpened(fd);
    return fd;
}

long storageRead(int fd, void* buffer, long capacity) {
    if (refusedAsGone(fd)) return -1;
    if (!faultAllowed(FileOp::None)) return -1;
    if (fileFaults.failKind == FileOp::Read) {
        // The bytes before the failing offset arrive; the read after them fails.
        long offset = static_cast<long>(::lseek(fd, 0, SEEK_CUR));
        // With readFailsAt 10 and the offset at 8, a read of 100 bytes delivers 2; the next finds
        // no capacity left and fails.
        if (fileFaults.readFailsAt - offset < capacity) capacity = fileFaults.readFailsAt - offset;
        if (capacity <= 0) {
            errno = fileFaults.failErrno;
            return -1;
        }
    }
    long got = static_cast<long>(::read(fd, buffer, static_cast<size_t>(capacity)));
    if (got > 0) storageBytesRead += got;
    return got;
}

long storageWrite(int fd, const void* bytes, long length) {
    if (refusedAsGone(fd)) return -1;
    if (!faultStep(FileOp::Write)) return -1;
    if (isAppending(fd)) {
        journalFaults.appends++;
        if (journalFaults.failAppends) {
            // Part of the bytes reaches the file before the disk is full.
            long part = journalFaults.partialBytes < length ? journalFaults.partialBytes : length;
            // With partialBytes 5, an append of 12 bytes leaves 5 in the file and still returns
            // -1, a torn record for the caller to handle.
            if (part > 0 && ::write(fd, bytes, static_cast<size_t>(part)) < 0) return -1;
            errno = ENOSPC;
            return -1;
        }
    }
    return static_cast<long>(::write(fd, bytes, static_cast<size_t>(length)));
}

namespace {

int synced(int fd, bool dataOnly) {
    if (refusedAsGone(fd)) return -1;
    bool directory = isDirectory(fd);
    if (!faultStep(directory ? FileOp::SyncDirectory : FileOp::Sync)) return -1;
    if ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) != 0) return -1;
    // Reached only after the real sync succeeded, so a failed one leaves the earlier safe state in
    // the model.
    if (directory) modelDirectorySynced(fd);
    else modelFileSynced(fd);
    return 0;
}

}  // namespace

int storageSync(int fd) { return synced(fd, false); }

int storageDataSync(int fd) { return synced(fd, true); }

int storageClose(int fd) {
    if (isDirectory(fd)) return ::close(fd);
    // The descriptor is released even when the step is refused, so that a
    // stopped or failing run leaks none.
    bool gone = modelDescriptorGone(fd);
    // A descriptor already gone counts no step when closed.
    bool allowed = gone || faultStep(FileOp::Close);
    // Kept because the real close below may overwrite the errno of the refused step.
    int error = errno;
    modelClosed(fd);
    int result = ::close(fd);
    if (gone) {
        errno = EBADF;
        return -1;
    }
    if (!allowed) {
        errno = error;
        return -1;
    }
    return result;
}

// The model is not told: until the directory is synced, a cut to the synced entries brings the
// name back.
int storageUnlink(const char* name) {
    if (!faultStep(FileOp::Remove)) return -1;
    return ::unlink(name);
}

int storageRemoveDirectory(const char* name) {
    if (!faultStep(FileOp::Remove)) return -1;
    return ::rmdir(name);
}

int storageLink(const char* existing, const char* newName) {
    if (!faultStep(FileOp::Link)) return -1;
    return ::link(existing, newName);
}

int storageRename(const char* from, const char* to) {
    if (!faultStep(FileOp::Rename)) return -1;
    return std::rename(from, to);
}

// The safe bytes stay at their old length until the next sync of the file.
int storageTruncate(int fd, long long length) {
    if (refusedAsGone(fd)) return -1;
    if (!faultStep(FileOp::Truncate)) return -1;
    return ::ftruncate(fd, static_cast<off_t>(length));
}
