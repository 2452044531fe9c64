// The mirror's writer thread (POSIX threads).
#include "platform/journal_mirror.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform_journal_file.h"

namespace {

constexpr int NameCapacity = 1040;

struct MirrorAsk {
    char journal[NameCapacity];
    char mirror[NameCapacity];
    long long bytes;
    bool recheck;          // kept until the writer takes it, over later asks
    unsigned long serial;  // asks made so far
};

// Shared between the caller and the writer, under `lock`. Plain data with
// static initialisers: nothing here is destroyed at the program's end,
// while the writer may still wait on it or be stuck in a call.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t asked = PTHREAD_COND_INITIALIZER;  // a new ask
pthread_cond_t tried = PTHREAD_COND_INITIALIZER;  // an attempt finished
MirrorAsk ask = {};
unsigned long triedSerial = 0;  // the serial of the last ask tried
bool started = false;
bool busy = false;
bool failed = false;
unsigned attempts = 0;

// The descriptors the thread got from the program are only copies in a
// table of its own, closed here; it opens what it needs itself.
void dropInheritedDescriptors() {
    if (::unshare(CLONE_FILES) != 0) return;
    if (::close_range(0, ~0U, 0) == 0) return;
    struct rlimit limit;
    int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur)
                                                                                     : 65536;
    for (int fd = 0; fd < highest; fd++) ::close(fd);
}

void* writerMain(void*) {
    dropInheritedDescriptors();
    MirrorAsk taken = {};
    long long levelBytes = -1;  // the mirror is known to hold the journal's first bytes, -1 not known
    for (;;) {
        pthread_mutex_lock(&lock);
        while (ask.serial == triedSerial) pthread_cond_wait(&asked, &lock);
        bool renamed = std::strcmp(taken.journal, ask.journal) != 0 || std::strcmp(taken.mirror, ask.mirror) != 0;
        taken = ask;
        ask.recheck = false;
        busy = true;
        attempts++;
        pthread_mutex_unlock(&lock);

        if (taken.recheck || renamed) levelBytes = -1;
        bool ok = true;
        if (taken.mirror[0] != '\0') {
            ok = levelBytes >= 0 && levelBytes <= taken.bytes &&
                 journalFileCopyOn(taken.journal, taken.mirror, levelBytes, taken.bytes);
            if (!ok) ok = journalFileMirror(taken.journal, taken.mirror, taken.bytes);
        }
        levelBytes = ok ? taken.bytes : -1;

        pthread_mutex_lock(&lock);
        busy = false;
        failed = !ok;
        triedSerial = taken.serial;
        pthread_cond_broadcast(&tried);
        pthread_mutex_unlock(&lock);
    }
    return nullptr;
}

// Starts the writer with every signal blocked: they are the main thread's.
bool startWriter() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attributes, writerMain, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

MirrorWriterProgress progressLocked() {
    return {ask.serial == triedSerial, busy, failed, attempts};
}

}  // namespace

bool askMirrorWriter(const char* journal, const char* mirror, long long journalBytes, bool recheck) {
    if (std::strlen(journal) >= NameCapacity || std::strlen(mirror) >= NameCapacity) return false;
    pthread_mutex_lock(&lock);
    bool ok = started || (started = startWriter());
    if (ok) {
        std::memcpy(ask.journal, journal, std::strlen(journal) + 1);
        std::memcpy(ask.mirror, mirror, std::strlen(mirror) + 1);
        ask.bytes = journalBytes;
        ask.recheck = ask.recheck || recheck;
        ask.serial++;
        pthread_cond_signal(&asked);
    }
    pthread_mutex_unlock(&lock);
    return ok;
}

MirrorWriterProgress mirrorWriterProgress() {
    pthread_mutex_lock(&lock);
    MirrorWriterProgress progress = progressLocked();
    pthread_mutex_unlock(&lock);
    return progress;
}

MirrorWriterProgress awaitMirrorWriter(int millis) {
    // On the clock that never jumps (nor is faked with the wall clock).
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += millis / 1000;
    deadline.tv_nsec += (millis % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    while (ask.serial != triedSerial) {
        if (pthread_cond_clockwait(&tried, &lock, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT) break;
    }
    MirrorWriterProgress progress = progressLocked();
    pthread_mutex_unlock(&lock);
    return progress;
}
