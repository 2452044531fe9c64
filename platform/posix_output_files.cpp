// Resolving paths and writing whole files beside the race, on POSIX.
#include "platform/platform_output_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor_io.h"
#include "platform/storage_calls.h"

namespace {

// Resolves paths to absolute ones and handles whole files: new content goes to a temporary name
// beside the target and takes its place by a rename, so the target shows either its old bytes or
// the full new ones. Errors travel in errno, and the functions that write or make something turn
// it into a text for the caller before a later call can change it.
constexpr int MaxLinks = 40;  // as the kernel's own limit on a path's links

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened
// as a directory.
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}


// Always false, so that a step can be chained as `call == 0 || failed(...)`. It must run straight
// after the failing call, while errno is still that call's.
bool failed(const char* step, char* reason, int capacity) {
    std::snprintf(reason, static_cast<size_t>(capacity), "%s: %s", step, std::strerror(errno));
    return false;
}

}  // namespace

bool resolvePath(const char* path, char* out, int capacity, PathKind& kind) {
    std::string current = path;
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    // Links are followed by hand because realpath() fails on one whose target does not exist yet,
    // while a write needs that target's name. The pass after the last link resolves the path, so
    // 40 links succeed and a 41st ends in ELOOP.
    for (int links = 0; links <= MaxLinks; links++) {
        struct stat info;
        if (::lstat(current.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
            if (n < 0) return false;
            target[n] = '\0';
            // A relative target counts from the link's own directory: /data/out pointing to
            // new.txt becomes /data/new.txt.
            current = target[0] == '/' ? std::string(target) : directoryOf(current) + "/" + target;
            continue;
        }
        std::string resolved;
        char real[PATH_MAX];
        if (::stat(current.c_str(), &info) == 0) {
            if (!::realpath(current.c_str(), real)) return false;
            resolved = real;
            kind = S_ISREG(info.st_mode) ? PathKind::RegularFile : S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
        } else {
            if (errno != ENOENT) return false;
            // Only the last part may be missing: realpath() fails here when the directory does not
            // exist either.
            if (!::realpath(directoryOf(current).c_str(), real)) return false;
            std::string base = baseOf(current);
            if (base == "." || base == "..") return false;
            resolved = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + base;
            kind = PathKind::Missing;
        }
        if (resolved.size() + 1 > static_cast<size_t>(capacity)) return false;
        std::memcpy(out, resolved.c_str(), resolved.size() + 1);
        return true;
    }
    errno = ELOOP;
    return false;
}

bool writeFileReplacing(const char* path, const char* bytes, long length, char* reason, int reasonCapacity) {
    std::string temporary = std::string(path) + ".~wr";
    if (storageUnlink(temporary.c_str()) != 0 && errno != ENOENT)
        return failed(temporary.c_str(), reason, reasonCapacity);
    // O_EXCL makes the open fail if the temporary name has reappeared since the unlink, rather
    // than write into another's file.
    int fd = storageOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failed(temporary.c_str(), reason, reasonCapacity);
    bool ok = writeAllToDescriptor(fd, bytes, length) || failed(temporary.c_str(), reason, reasonCapacity);
    // The bytes must be on disk before the rename, or a power cut could leave the final name on an
    // incomplete file.
    ok = ok && (storageSync(fd) == 0 || failed(temporary.c_str(), reason, reasonCapacity));
    // The close stands before `&& ok` so that the descriptor is released after a failed write or
    // sync too.
    ok = (storageClose(fd) == 0 || failed(temporary.c_str(), reason, reasonCapacity)) && ok;
    ok = ok && (storageRename(temporary.c_str(), path) == 0 || failed(path, reason, reasonCapacity));
    if (!ok) {
        int error = errno;
        storageUnlink(temporary.c_str());
        errno = error;
        return false;
    }
    // The rename itself lasts only once the directory is synced. A false from here on comes with
    // the new file already in place.
    int dir = storageOpen(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return failed(directoryOf(path).c_str(), reason, reasonCapacity);
    bool synced = storageSync(dir) == 0 || failed(directoryOf(path).c_str(), reason, reasonCapacity);
    storageClose(dir);
    return synced;
}

bool makeDirectory(const char* path, char* reason, int reasonCapacity) {
    // A new directory holds nothing a power cut could lose: not part of the
    // storage seam, as a look is not.
    if (::mkdir(path, 0755) == 0) return true;
    struct stat info;
    // stat() follows links, so a link to a directory counts as an existing directory.
    if (errno == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return true;
    if (errno == EEXIST) errno = ENOTDIR;
    return failed("mkdir", reason, reasonCapacity);
}

WholeRead readFileWhole(const char* path, std::string& bytes) {
    bytes.clear();
    // A FIFO is opened without O_NONBLOCK: a team list may come from a
    // program that is still writing it.
    int fd = storageOpen(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? WholeRead::Missing : WholeRead::Failed;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        storageClose(fd);
        return S_ISDIR(info.st_mode) ? WholeRead::Directory : WholeRead::Failed;
    }
    char chunk[8192];
    for (;;) {
        long n = storageRead(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            storageClose(fd);
            bytes.clear();
            return WholeRead::Failed;
        }
        // Only a read of 0 bytes is the end; a pipe may deliver less than a full chunk at a time.
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    storageClose(fd);
    return WholeRead::Read;
}
