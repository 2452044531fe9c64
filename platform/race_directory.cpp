// The race directory followed by its path: stat of the path against the
// identity of the directory entered, and lstat of the journal.
#include "platform/race_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string followed;
bool inside = false;  // the current directory is the one at the path
dev_t enteredDevice = 0;
ino_t enteredInode = 0;

dev_t journalDevice = 0;
ino_t journalInode = 0;
// The longest the journal has been ending in a whole line: the scoreboard
// itself cuts a torn last line back, never further.
off_t journalWhole = 0;

bool endsInWholeLine(const char* name, off_t size) {
    if (size == 0) return true;
    int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char last = 0;
    bool whole = ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
    ::close(fd);
    return whole;
}

bool enter() {
    struct stat info;
    if (::stat(followed.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::chdir(followed.c_str()) != 0) return false;
    enteredDevice = info.st_dev;
    enteredInode = info.st_ino;
    inside = true;
    // Another directory's journal is another file, even under an inode
    // number the file system gave out again after a removal.
    journalDevice = 0;
    journalInode = 0;
    journalWhole = 0;
    return true;
}

}  // namespace

bool raceDirectoryEnter(const char* path) {
    followed = path;
    if (followed.empty() || followed[0] != '/') {
        char here[4096];
        if (!::getcwd(here, sizeof here)) return false;
        followed = std::string(here) + "/" + followed;
    }
    return enter();
}

RaceDirectoryChange raceDirectoryFollow() {
    struct stat info;
    bool there = ::stat(followed.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (there && inside && info.st_dev == enteredDevice && info.st_ino == enteredInode) return RaceDirectoryChange::Same;
    if (there && enter()) return RaceDirectoryChange::Reopened;
    inside = false;
    return RaceDirectoryChange::Gone;
}

const char* raceDirectoryPath() { return followed.c_str(); }

JournalFileLook lookAtJournalFile(const char* name) {
    JournalFileLook look = {false, false, false};
    struct stat info;
    if (!inside || ::lstat(name, &info) != 0) return look;
    look.exists = true;
    look.regular = S_ISREG(info.st_mode);
    if (!look.regular) return look;
    if (info.st_dev != journalDevice || info.st_ino != journalInode) {
        journalDevice = info.st_dev;
        journalInode = info.st_ino;
        journalWhole = 0;
    }
    look.shrank = info.st_size < journalWhole;
    if (!look.shrank && info.st_size > journalWhole && endsInWholeLine(name, info.st_size)) journalWhole = info.st_size;
    return look;
}
