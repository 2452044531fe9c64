// A FIFO standing in for a printer that stops taking bytes, and a process probe.
#include "platform/fake/printer_stand_ins.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int makeStuckDevice(const char* path) {
    if (::mkfifo(path, 0600) != 0) return -1;
    int reader = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) ::fcntl(reader, F_SETPIPE_SZ, 4096);
    return reader;
}

void unplugStuckDevice(int reader) {
    if (reader >= 0) ::close(reader);
}

bool processExists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }
