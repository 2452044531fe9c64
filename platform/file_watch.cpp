// The race directory's watch: inotify plus a comparison of stat results.
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Tells which of two files in the current directory may have changed, from queued inotify notices
// and from comparing each file's stat result with the one kept in `looks`. Starting records the
// first looks, then opens the watch; each take empties the queue, compares and stores the new
// looks. While `notices` is -1 the comparison alone answers.
int notices = -1;

struct Look {
    bool exists;
    ino_t inode;
    off_t size;
    struct timespec modified;
};

// The index gives the bit: 1u << 0 is 1, WatchedStandings, and 1u << 1 is 2, WatchedJournal, so
// this order must match the header's.
const char* const WatchedNames[2] = {"kavrol.dat", "kavrol.log"};
Look looks[2];

Look lookAt(const char* name) {
    struct stat info;
    Look look;
    // A missing file stays all zero, so two looks at it compare equal.
    std::memset(&look, 0, sizeof look);
    if (::stat(name, &info) != 0) return look;
    look.exists = true;
    look.inode = info.st_ino;
    look.size = info.st_size;
    look.modified = info.st_mtim;
    return look;
}

bool sameLook(const Look& a, const Look& b) {
    return a.exists == b.exists && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

}  // namespace

bool fileWatchStart() {
    for (int i = 0; i < 2; i++) looks[i] = lookAt(WatchedNames[i]);
    notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0) return false;
    if (inotify_add_watch(notices, ".", IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                            IN_MODIFY | IN_ATTRIB) < 0) {
        ::close(notices);
        notices = -1;
        return false;
    }
    return true;
}

// An inotify watch follows the directory itself, not its path, so a directory made anew needs a
// new watch.
bool fileWatchRestart() {
    if (notices >= 0) ::close(notices);
    notices = -1;
    return fileWatchStart();
}

int fileWatchDescriptor() { return notices; }

unsigned fileWatchTakeChanges() {
    unsigned changes = 0;
    if (notices >= 0) {
        alignas(struct inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = ::read(notices, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<struct inotify_event*>(p);
                // An overflowed queue has lost notices, so either file may have changed.
                if (event->mask & IN_Q_OVERFLOW) changes |= WatchedStandings | WatchedJournal;
                if (event->len > 0) {
                    if (std::strcmp(event->name, WatchedNames[0]) == 0) changes |= WatchedStandings;
                    if (std::strcmp(event->name, WatchedNames[1]) == 0) changes |= WatchedJournal;
                }
                p += sizeof(struct inotify_event) + event->len;
            }
        }
    }
    for (int i = 0; i < 2; i++) {
        Look now = lookAt(WatchedNames[i]);
        if (!sameLook(now, looks[i])) changes |= 1u << i;
        looks[i] = now;
    }
    return changes;
}
