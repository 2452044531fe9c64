// The file operations for tests: real POSIX calls on the current directory,
// with fault steps and the power-cut model around each one.
#include "platform/platform_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor_io.h"
#include "platform/fake/power_cut_model.h"

namespace {

constexpr int MaxOpenFiles = 4;
constexpr int ReadBufferSize = 4096;

struct OpenFile {
    int fd;        // -1 while the slot is free
    int cutCount;  // powerCutCount() at the open: a later cut closed it
    long offset;   // bytes read so far
    int bufferUsed;
    int bufferPos;
    unsigned char buffer[ReadBufferSize];
};

OpenFile openFiles[MaxOpenFiles] = {};
bool slotsReady = false;

// Takes over fd: with the table full it is closed here and the caller gets -1.
int takeSlot(int fd) {
    if (!slotsReady) {
        // The zeroed table would read as slots holding descriptor 0, so they are marked free
        // before the first use.
        for (OpenFile& f : openFiles) f.fd = -1;
        slotsReady = true;
    }
    for (OpenFile& f : openFiles) {
        if (f.fd < 0) {
            f.fd = fd;
            f.cutCount = powerCutCount();
            f.offset = 0;
            f.bufferUsed = 0;
            f.bufferPos = 0;
            modelOpened(fd);
            return static_cast<int>(&f - openFiles);
        }
    }
    ::close(fd);
    return -1;
}

bool validHandle(int handle) {
    if (!slotsReady || handle < 0 || handle >= MaxOpenFiles || openFiles[handle].fd < 0) return false;
    if (openFiles[handle].cutCount == powerCutCount()) return true;
    openFiles[handle].fd = -1;  // the power cut closed it
    return false;
}


}  // namespace

// Counts no step. A handle comes back only for a regular file; otherwise the result is -1 and
// `why` has the reason, which stays CannotOpen when the slots are full.
int fileOpenRead(const char* name, OpenResult& why) {
    why = OpenResult::CannotOpen;
    if (!faultAllowed(FileOp::OpenRead)) return -1;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_NOFOLLOW makes a symbolic
    // link fail, which the lstat() below then reports by its type.
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0) {
        if (::lstat(name, &status) == 0 && !S_ISREG(status.st_mode))
            why = S_ISLNK(status.st_mode) ? OpenResult::SymbolicLink : OpenResult::NotARegularFile;
        return -1;
    }
    // Directories and FIFOs can open for reading, so the type is checked here, on the descriptor:
    // the name could refer to another file by now.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        why = OpenResult::NotARegularFile;
        return -1;
    }
    int handle = takeSlot(fd);
    if (handle >= 0) why = OpenResult::Opened;
    return handle;
}

int fileReadByte(int handle) {
    if (!validHandle(handle)) return FileReadError;
    OpenFile& f = openFiles[handle];
    if (f.bufferPos >= f.bufferUsed) {
        long want = ReadBufferSize;
        // With readFailsAt 5000, the first refill asks for 4096 bytes, the next for at most 904,
        // and the one at offset 5000 wants 0 and fails.
        if (fileFaults.failKind == FileOp::Read && fileFaults.readFailsAt - f.offset < want)
            want = fileFaults.readFailsAt - f.offset;
        // The bytes before the failing offset arrive; the read after them fails.
        if (want <= 0 || fileFaults.stopped) return FileReadError;
        ssize_t n;
        do {
            n = ::read(f.fd, f.buffer, static_cast<size_t>(want));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return FileReadError;
        if (n == 0) return FileEnd;
        f.offset += n;
        f.bufferUsed = static_cast<int>(n);
        f.bufferPos = 0;
    }
    return f.buffer[f.bufferPos++];
}

int fileCreate(const char* name) {
    // The step comes before the open because it may start the model, which takes the files then
    // present as safely stored; the new one must not be among them.
    if (!faultStep(FileOp::Create)) return -1;
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    modelFileCreated(fd);
    return takeSlot(fd);
}

bool fileWriteAll(int handle, const char* bytes, int length) {
    if (!faultStep(FileOp::Write)) return false;
    if (!validHandle(handle)) return false;
    return writeAllToDescriptor(openFiles[handle].fd, bytes, length);
}

bool fileSync(int handle) {
    if (!faultStep(FileOp::Sync)) return false;
    if (!validHandle(handle)) return false;
    if (::fsync(openFiles[handle].fd) != 0) return false;
    // Recorded only after the real fsync() succeeded: these are the bytes a power cut leaves.
    modelFileSynced(openFiles[handle].fd);
    return true;
}

bool fileClose(int handle) {
    if (!validHandle(handle)) return false;
    // The descriptor is released even when the step is refused, so a
    // stopped or failing run leaks no handle.
    bool allowed = faultStep(FileOp::Close);
    modelClosed(openFiles[handle].fd);
    int result = ::close(openFiles[handle].fd);
    openFiles[handle].fd = -1;
    return allowed && result == 0;
}

bool fileRemove(const char* name) {
    if (!faultStep(FileOp::Remove)) return false;
    // A name already absent counts as removed. unlink() refuses a directory with EISDIR or EPERM;
    // rmdir() then removes it if it is empty.
    if (::unlink(name) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    return ::rmdir(name) == 0 || errno == ENOENT;
}

// Only links, never copies: an existing newName or a file system without hard links gives Failed.
LinkResult fileLinkOrCopy(const char* existing, const char* newName) {
    if (!faultStep(FileOp::Link)) return LinkResult::Failed;
    if (::link(existing, newName) == 0) return LinkResult::Linked;
    return errno == ENOENT ? LinkResult::SourceMissing : LinkResult::Failed;
}

// Replaces an existing target file. The model keeps the old entries until a directory sync
// succeeds, so a Synced cut before that undoes the rename.
bool fileRename(const char* from, const char* to) {
    if (!faultStep(FileOp::Rename)) return false;
    return std::rename(from, to) == 0;
}

bool syncDirectory() {
    if (!faultStep(FileOp::SyncDirectory)) return false;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (ok) modelDirectorySynced();
    return ok;
}

namespace {
int directoryLockFd = -1;
}

LockResult lockCurrentDirectory() {
    if (directoryLockFd >= 0) return LockResult::Locked;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LockResult::Unsupported;
    // The lock lasts as long as this open descriptor, so it is kept in directoryLockFd and not
    // closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        directoryLockFd = fd;
        return LockResult::Locked;
    }
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? LockResult::HeldElsewhere : LockResult::Unsupported;
}

bool currentDirectoryLocked() {
    // flock() conflicts between separate opens even within one process, so the probe below would
    // take this process's own lock for another's.
    if (directoryLockFd >= 0) return false;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The probe asks for a shared lock, so two probes do not block each other; closing fd drops
    // it.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
