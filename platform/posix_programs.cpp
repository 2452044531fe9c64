// Running a program of the package beside this one, on POSIX.
#include "platform/platform_programs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Finds a program in the running executable's own directory, and runs one to its end while
// collecting its standard output. The caller gets the exit status, or -1 with a reason when the
// program could not be started or was ended by a signal.
extern char** environ;

bool siblingProgram(const char* name, std::string& out) {
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    std::string path(self, static_cast<size_t>(length));
    // Keeps the slash: /opt/x/main with "tool" gives /opt/x/tool.
    out = path.substr(0, path.rfind('/') + 1) + name;
    return ::access(out.c_str(), X_OK) == 0;
}

int runProgramReading(const char* path, const char* const* args, std::string& output, std::string& reason) {
    output.clear();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        reason = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 loses the close-on-exec flag, while both original pipe ends close
    // in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, path, &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        reason = std::string(path) + ": " + std::strerror(spawned);
        return -1;
    }
    // Reading comes before waiting: a child with more output than the pipe holds would block on
    // its write and never exit.
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) output.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR) break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        reason = std::string(path) + " is afgebroken (signaal " + std::to_string(WTERMSIG(status)) + ")";
        return -1;
    }
    return WEXITSTATUS(status);
}
