// A front end on its own, for the tests of what the program hands it: it
// shows a board with a status line, link lines and events, and waits as the
// board does, also for a descriptor it was given.
// Usage: console_probe wake FD REPORT   two waits, each until FD is readable;
//                                        REPORT says "waiting N" and "woke N"
//        console_probe links            shows the lines until it is ended
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "display/video_setup.h"
#include "platform/fake/test_socket.h"
#include "platform/platform_console.h"
#include "platform/vga_adapter.h"

namespace {

ConsolePicture picture;

void report(const char* path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

void show() {
    picture.frame = linearWindow();
    picture.changed = true;
    picture.feedbackChanged = true;
    finishPass(picture);
    picture.changed = false;
    picture.feedbackChanged = false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    startFrontEnd();
    setUpVideo();
    std::snprintf(picture.status, sizeof picture.status, "pagina 1/1");
    std::snprintf(picture.links[0], sizeof picture.links[0], "station Noord: verbonden");
    std::snprintf(picture.links[1], sizeof picture.links[1], "station Kant: 295 s stil / 3 in wachtrij");
    picture.linkColors[0] = 11;  // light cyan
    picture.linkColors[1] = 14;  // yellow
    std::snprintf(picture.feedback[0].text, sizeof picture.feedback[0].text, "ronde 3 voor Alfa");
    picture.feedback[0].color = 15;
    std::snprintf(picture.feedback[1].text, sizeof picture.feedback[1].text, "ronde 2 voor Alfa");
    picture.feedback[1].color = 15;
    picture.feedback[1].age = 1;
    if (mode == "wake" && argc == 4) {
        int descriptor = std::atoi(argv[2]);
        wakeOnDescriptor(descriptor);
        show();
        for (int round = 1; round <= 2; round++) {
            report(argv[3], "waiting " + std::to_string(round));
            auto start = std::chrono::steady_clock::now();
            beginPause(60000);
            bool woke = waitForKeyOrPauseEnd();
            long millis = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
            report(argv[3], std::string(woke ? "woke " : "timed out ") + std::to_string(round) + " after " +
                                std::to_string(millis) + " ms");
            testDrain(descriptor);
        }
        endFrontEnd(0);
    }
    if (mode == "links") {
        for (;;) {
            show();
            beginPause(100);
            while (waitForKeyOrPauseEnd()) readKey();
            if (pendingEnd() != NoEndPending) endFrontEnd(0);
        }
    }
    return 2;
}
