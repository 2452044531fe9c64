// File operations on POSIX.
#include "platform/platform_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor_io.h"
#include "platform/storage_calls.h"

namespace {

// Serves files through small integer handles, which are indexes into one fixed table of slots.
// Opening or creating a file puts its descriptor into a free slot; reads, writes and syncs find it
// there, and fileClose() frees the slot for the next file. The operations on names and directories
// take no slot and close their descriptors before returning, except for the directory lock, whose
// descriptor stays open.
constexpr int MaxOpenFiles = 4;
constexpr int ReadBufferSize = 4096;

// The bytes from bufferPos up to bufferUsed have been read but not yet handed out, so the
// descriptor's own offset may be ahead of the caller.
struct OpenFile {
    int fd;  // -1 while the slot is free
    int bufferUsed;
    int bufferPos;
    unsigned char buffer[ReadBufferSize];
};

// Each fd starts at -1 explicitly: a zeroed slot would pass for one that holds descriptor 0.
OpenFile openFiles[MaxOpenFiles] = {{-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}}};

// Takes over the descriptor in either case: with all four slots in use it closes it and returns
// -1, so callers have nothing to clean up. Resetting the positions keeps a former file's bytes
// from being served.
int takeSlot(int fd) {
    for (int i = 0; i < MaxOpenFiles; i++) {
        if (openFiles[i].fd < 0) {
            openFiles[i].fd = fd;
            openFiles[i].bufferUsed = 0;
            openFiles[i].bufferPos = 0;
            return i;
        }
    }
    storageClose(fd);
    return -1;
}

bool validHandle(int handle) {
    return handle >= 0 && handle < MaxOpenFiles && openFiles[handle].fd >= 0;
}


// Copies `from` to a new file `to` and syncs it; removes `to` on failure.
bool copyFile(int fromFd, const char* to) {
    // O_EXCL makes an existing `to` fail here, before the removal below could touch it.
    int toFd = storageOpen(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (toFd < 0) return false;
    char chunk[8192];
    bool ok = true;
    for (;;) {
        long n = storageRead(fromFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        if (!writeAllToDescriptor(toFd, chunk, n)) { ok = false; break; }
    }
    if (ok && storageSync(toFd) != 0) ok = false;
    if (storageClose(toFd) != 0) ok = false;
    if (!ok) storageUnlink(to);
    return ok;
}

}  // namespace

int fileOpenRead(const char* name, OpenResult& why) {
    // O_NONBLOCK: opening a FIFO or a device must not wait for a writer.
    int fd = storageOpen(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    struct stat status;
    if (fd < 0) {
        // What the name is tells a link or a socket from a missing file.
        if (::lstat(name, &status) != 0 || S_ISREG(status.st_mode)) why = OpenResult::CannotOpen;
        else why = S_ISLNK(status.st_mode) ? OpenResult::SymbolicLink : OpenResult::NotARegularFile;
        return -1;
    }
    // Checks the opened descriptor rather than the name, which could lead to another file by now.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        storageClose(fd);
        why = OpenResult::NotARegularFile;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int handle = takeSlot(fd);
    why = handle < 0 ? OpenResult::CannotOpen : OpenResult::Opened;
    return handle;
}

int fileReadByte(int handle) {
    if (!validHandle(handle)) return FileReadError;
    OpenFile& f = openFiles[handle];
    // Refills only when the buffer is used up: 5000 bytes come as 4096, then 904, then a 0 for the
    // end. The end leaves the buffer empty, so a further call asks the storage again.
    if (f.bufferPos >= f.bufferUsed) {
        long n;
        do {
            n = storageRead(f.fd, f.buffer, ReadBufferSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return FileReadError;
        if (n == 0) return FileEnd;
        f.bufferUsed = static_cast<int>(n);
        f.bufferPos = 0;
    }
    // The buffer is unsigned, so a byte 0xFF comes back as 255 and not as FileEnd (-1).
    return f.buffer[f.bufferPos++];
}

int fileCreate(const char* name) {
    int fd = storageOpen(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    return takeSlot(fd);
}

int fileCreatePrivate(const char* name) {
    int fd = storageOpen(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    return takeSlot(fd);
}

bool fileNameFree(const char* name) {
    struct stat status;
    // Only ENOENT proves the name free; a failure such as a denied search counts as taken.
    return ::lstat(name, &status) != 0 && errno == ENOENT;
}

bool fileSharedWithOthers(int handle) {
    struct stat status;
    // A mode that cannot be learnt counts as shared, the cautious answer. Of the others, 0644 &
    // 077 leaves 044 and is shared, while 0600 leaves 0.
    if (!validHandle(handle) || ::fstat(openFiles[handle].fd, &status) != 0) return true;
    return (status.st_mode & 077) != 0;
}

bool fileWriteAll(int handle, const char* bytes, int length) {
    if (!validHandle(handle)) return false;
    return writeAllToDescriptor(openFiles[handle].fd, bytes, length);
}

bool fileSync(int handle) {
    if (!validHandle(handle)) return false;
    return storageSync(openFiles[handle].fd) == 0;
}

bool fileClose(int handle) {
    if (!validHandle(handle)) return false;
    int result = storageClose(openFiles[handle].fd);
    // The slot is freed even after a reported error, so the handle is not closed twice.
    openFiles[handle].fd = -1;
    return result == 0;
}

bool fileRemove(const char* name) {
    if (storageUnlink(name) == 0 || errno == ENOENT) return true;
    // Linux says EISDIR for a directory, POSIX allows EPERM.
    if (errno != EISDIR && errno != EPERM) return false;
    // EPERM can also come from a file that may not be removed; rmdir then fails on it too and the
    // answer stays false.
    return storageRemoveDirectory(name) == 0 || errno == ENOENT;
}

LinkResult fileLinkOrCopy(const char* existing, const char* newName) {
    if (storageLink(existing, newName) == 0) return LinkResult::Linked;
    int linkErrno = errno;
    if (linkErrno == ENOENT) return LinkResult::SourceMissing;
    // File systems without hard links (FAT, some network mounts) get a copy.
    if (linkErrno != EPERM && linkErrno != EXDEV && linkErrno != ENOTSUP && linkErrno != EMLINK)
        return LinkResult::Failed;
    // Unlike a link, the copy is a separate file that later writes to `existing` do not reach,
    // though the caller gets Linked for both.
    int fromFd = storageOpen(existing, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fromFd < 0) return errno == ENOENT ? LinkResult::SourceMissing : LinkResult::Failed;
    bool copied = copyFile(fromFd, newName);
    storageClose(fromFd);
    return copied ? LinkResult::Linked : LinkResult::Failed;
}

bool fileRename(const char* from, const char* to) {
    return storageRename(from, to) == 0;
}

bool syncDirectory() {
    int fd = storageOpen(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = storageSync(fd) == 0;
    storageClose(fd);
    return ok;
}

bool syncDirectoryOf(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) return syncDirectory();
    char directory[4096];
    // A slash at the very start is kept: "/a" gives "/", while "dir/a" gives "dir".
    size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
    if (length >= sizeof directory) return false;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    int fd = storageOpen(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = storageSync(fd) == 0;
    storageClose(fd);
    return ok;
}

namespace {
// The descriptor that carries this process's lock, or -1 while it holds none.
int directoryLockFd = -1;
}

LockResult lockCurrentDirectory() {
    // flock() ties a lock to the open descriptor, so a second attempt through a new one would
    // collide with our own lock and report HeldElsewhere.
    if (directoryLockFd >= 0) return LockResult::Locked;
    int fd = storageOpen(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return LockResult::Unsupported;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        directoryLockFd = fd;  // kept open: the lock lasts as long as the process
        return LockResult::Locked;
    }
    int error = errno;
    storageClose(fd);
    return error == EWOULDBLOCK ? LockResult::HeldElsewhere : LockResult::Unsupported;
}

bool currentDirectoryLocked() {
    if (directoryLockFd >= 0) return false;  // it is ours
    int fd = storageOpen(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    // A shared request is refused while another process has the exclusive lock, yet two such
    // probes do not refuse each other. If it is granted, the close below gives it up again.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    storageClose(fd);
    return held;
}
