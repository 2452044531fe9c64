// What storage keeps through a power cut: the synced bytes of each file and
// the synced entries of the current directory, over the real directory.
#include "platform/fake/power_cut_model.h"

#include "platform/fake/journal_faults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

FileFaults fileFaults = {-1, FileOp::None, 0, 0, false, 0};

namespace {

constexpr int MaxNodes = 64;
constexpr int MaxEntries = 32;
constexpr int MaxDescriptors = 16;
constexpr int MaxNameBytes = 256;

// A file's contents, whatever names it has. `bound` while `device`/`inode`
// still identify it: an inode number freed and given to a new file later
// must not mix the two.
struct Node {
    bool bound;
    dev_t device;
    ino_t inode;
    std::string safeBytes;
};

struct Entry {
    char name[MaxNameBytes];
    int node;
};

struct Model {
    bool started;
    Node nodes[MaxNodes];
    int nodesUsed;
    Entry safeEntries[MaxEntries];
    int safeEntryCount;
};

Model model;
// The fake layer's open descriptors. A power cut ends the process that held
// them: each is then `gone`, its number kept taken (pointing at /dev/null)
// so that no later open gets it and a stale handle reaches no new file.
struct Descriptor {
    int fd;  // -1 while the slot is free
    bool gone;
};

Descriptor descriptors[MaxDescriptors] = {{-1, false}, {-1, false}, {-1, false}, {-1, false},
                                          {-1, false}, {-1, false}, {-1, false}, {-1, false},
                                          {-1, false}, {-1, false}, {-1, false}, {-1, false},
                                          {-1, false}, {-1, false}, {-1, false}, {-1, false}};

bool changesFiles(FileOp kind) { return kind != FileOp::Close && kind != FileOp::None; }

bool sameFile(int fd, const char* name) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string bytesOfDescriptor(int fd) {
    // The descriptor may be open for writing only: read the file through a
    // descriptor of its own.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int reader = ::open(path, O_RDONLY | O_CLOEXEC);
    if (reader < 0) return std::string();
    std::string bytes;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(reader);
    return bytes;
}

std::string bytesOfName(const char* name) {
    int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string bytes = bytesOfDescriptor(fd);
    ::close(fd);
    return bytes;
}

int boundNode(dev_t device, ino_t inode) {
    for (int i = 0; i < model.nodesUsed; i++)
        if (model.nodes[i].bound && model.nodes[i].device == device && model.nodes[i].inode == inode) return i;
    return -1;
}

// A new node for the file (device, inode), holding `safeBytes`; -1 when the
// table is full.
int addNode(dev_t device, ino_t inode, const std::string& safeBytes) {
    int old = boundNode(device, inode);
    if (old >= 0) model.nodes[old].bound = false;
    if (model.nodesUsed == MaxNodes) return -1;
    Node& node = model.nodes[model.nodesUsed];
    node.bound = true;
    node.device = device;
    node.inode = inode;
    node.safeBytes = safeBytes;
    return model.nodesUsed++;
}

// Takes the directory's regular files as its safe entries. A file the model
// has not met (written by the test itself) counts as safe as it stands.
void takeEntries() {
    model.safeEntryCount = 0;
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        struct stat status;
        if (::lstat(entry->d_name, &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (std::strlen(entry->d_name) >= MaxNameBytes || model.safeEntryCount == MaxEntries) continue;
        int node = boundNode(status.st_dev, status.st_ino);
        if (node < 0) node = addNode(status.st_dev, status.st_ino, bytesOfName(entry->d_name));
        if (node < 0) continue;
        Entry& safe = model.safeEntries[model.safeEntryCount++];
        std::strcpy(safe.name, entry->d_name);
        safe.node = node;
    }
    ::closedir(dir);
}

void startModel() {
    if (model.started) return;
    model.nodesUsed = 0;
    model.started = true;
    takeEntries();
}

void stopModel() {
    for (int i = 0; i < model.nodesUsed; i++) model.nodes[i].safeBytes.clear();
    model.nodesUsed = 0;
    model.safeEntryCount = 0;
    model.started = false;
}

void removeRegularFiles() {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;
    // Names are collected first: removing while reading may skip entries.
    char names[MaxEntries * 2][MaxNameBytes];
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        struct stat status;
        if (::lstat(entry->d_name, &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (std::strlen(entry->d_name) >= MaxNameBytes || count == MaxEntries * 2) continue;
        std::strcpy(names[count++], entry->d_name);
    }
    ::closedir(dir);
    for (int i = 0; i < count; i++) ::unlink(names[i]);
}

void writeWhole(const char* name, const std::string& bytes, int flags) {
    int fd = ::open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0644);
    if (fd < 0) return;
    const char* from = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        from += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// Every regular file of the directory back to the bytes of its latest sync;
// the entries stay as they are.
void keepEntriesDropBytes() {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;
    char names[MaxEntries * 2][MaxNameBytes];
    int nodes[MaxEntries * 2];
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        struct stat status;
        if (::lstat(entry->d_name, &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (std::strlen(entry->d_name) >= MaxNameBytes || count == MaxEntries * 2) continue;
        int node = boundNode(status.st_dev, status.st_ino);
        if (node < 0) continue;  // never met: untouched since the model started
        nodes[count] = node;
        std::strcpy(names[count++], entry->d_name);
    }
    ::closedir(dir);
    for (int i = 0; i < count; i++) writeWhole(names[i], model.nodes[nodes[i]].safeBytes, O_TRUNC);
}

}  // namespace

void resetFileFaults() {
    fileFaults = {-1, FileOp::None, 0, 0, false, 0};
    stopModel();
}

bool faultAllowed(FileOp kind) {
    if (fileFaults.stopped) {
        errno = EIO;
        return false;
    }
    if (kind != FileOp::None && kind == fileFaults.failKind) {
        errno = fileFaults.failErrno;
        return false;
    }
    return true;
}

bool faultStep(FileOp kind) {
    if (fileFaults.stopped) {
        errno = EIO;
        return false;
    }
    if (fileFaults.stopAfter >= 0 && fileFaults.steps >= fileFaults.stopAfter) {
        fileFaults.stopped = true;
        errno = EIO;
        return false;
    }
    fileFaults.steps++;
    if (changesFiles(kind)) startModel();
    return faultAllowed(kind);
}

void modelFileCreated(int fd) {
    struct stat status;
    if (!model.started || ::fstat(fd, &status) != 0) return;
    addNode(status.st_dev, status.st_ino, std::string());
}

void modelFileSynced(int fd) {
    struct stat status;
    if (!model.started || ::fstat(fd, &status) != 0) return;
    int node = boundNode(status.st_dev, status.st_ino);
    std::string bytes = bytesOfDescriptor(fd);
    if (node < 0) addNode(status.st_dev, status.st_ino, bytes);
    else model.nodes[node].safeBytes = bytes;
}

void modelDirectorySynced(int fd) {
    // The model holds the current directory only.
    if (model.started && sameFile(fd, ".")) takeEntries();
}

void modelOpened(int fd) {
    for (Descriptor& slot : descriptors) {
        if (slot.fd < 0) {
            slot = {fd, false};
            return;
        }
    }
}

void modelClosed(int fd) {
    for (Descriptor& slot : descriptors)
        if (slot.fd == fd) slot = {-1, false};
}

bool modelDescriptorGone(int fd) {
    for (const Descriptor& slot : descriptors)
        if (slot.fd == fd) return slot.gone;
    return false;
}

void cutPower(CutEntries entries) {
    int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (Descriptor& slot : descriptors) {
        if (slot.fd < 0 || slot.gone) continue;
        if (nothing >= 0) ::dup2(nothing, slot.fd);
        slot.gone = true;
    }
    if (nothing >= 0) ::close(nothing);
    if (model.started && entries == CutEntries::AsTheyStand) {
        keepEntriesDropBytes();
    } else if (model.started) {
        removeRegularFiles();
        // Names of one node become hard links again, as they were.
        for (int i = 0; i < model.safeEntryCount; i++) {
            const Entry& entry = model.safeEntries[i];
            int first = 0;
            while (model.safeEntries[first].node != entry.node) first++;
            if (first < i) ::link(model.safeEntries[first].name, entry.name);
            else writeWhole(entry.name, model.nodes[entry.node].safeBytes, O_CREAT | O_EXCL);
        }
    }
    resetFileFaults();
    resetJournalFaults();
}
