// A station's press log.
#include "stations/press_queue.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_journal_file.h"
#include "platform/platform_process.h"
#include "platform/station_crypto.h"
#include "stations/messages.h"

namespace {

constexpr const char* QueueHeader = "lapboard-queue\t1";

bool parsePressLine(const char* line, QueuedPress& press, const char* boot) {
    unsigned long seq, key;
    char kind[8], pressBoot[BootIdentityLength];
    long long mono, wall;
    if (std::sscanf(line, "%lu\t%lu\t%7s\t%lld\t%63s\t%lld", &seq, &key, kind, &mono, pressBoot, &wall) != 6)
        return false;
    if (seq == 0 || key == 0 || key > 255) return false;
    press = {static_cast<uint32_t>(seq), static_cast<uint8_t>(key), std::strcmp(kind, "undo") == 0, mono, wall,
             std::strcmp(pressBoot, boot) == 0};
    return true;
}

// Line 1: the station's name and run.
bool parseHeader(const char* line, PressQueue& queue) {
    char name[64], run[32];
    if (std::strncmp(line, QueueHeader, std::strlen(QueueHeader)) != 0 ||
        std::sscanf(line + std::strlen(QueueHeader), "\t%63s\t%31s", name, run) != 2 ||
        std::strlen(name) > MaxStationNameLength || !parseRun(run, static_cast<int>(std::strlen(run)), queue.run))
        return false;
    std::snprintf(queue.name, sizeof queue.name, "%s", name);
    return true;
}

}  // namespace

void startPressQueue(PressQueue& queue) {
    queue.name[0] = '\0';
    queue.run = 0;
    queue.count = 0;
    if (queue.file >= 0) journalFileClose(queue.file);
    queue.file = -1;
    bootIdentity(queue.boot, sizeof queue.boot);
}

bool loadPressQueue(PressQueue& queue, char* problem, int capacity) {
    problem[0] = '\0';
    int file = journalFileOpenRead(QueueFileName);
    if (file == -1) return false;
    static char text[MaxPresses * 96 + 256];
    int length = 0, n;
    while (length < static_cast<int>(sizeof text) - 1 &&
           (n = journalFileRead(file, text + length, static_cast<int>(sizeof text) - 1 - length)) > 0)
        length += n;
    journalFileClose(file);
    text[length] = '\0';
    char* line = text;
    int number = 0;
    while (char* end = std::strchr(line, '\n')) {
        *end = '\0';
        number++;
        if (number == 1) {
            if (!parseHeader(line, queue)) {
                std::snprintf(problem, static_cast<size_t>(capacity), "%s: regel 1 is geen wachtrij van een telpost\n",
                              QueueFileName);
                return true;
            }
        } else if (queue.count < MaxPresses) {
            QueuedPress press;
            if (parsePressLine(line, press, queue.boot) &&
                (queue.count == 0 || press.seq == queue.presses[queue.count - 1].seq + 1))
                queue.presses[queue.count++] = press;
        }
        line = end + 1;
    }
    return true;
}

bool createPressQueue(PressQueue& queue, const char* name) {
    uint8_t bytes[8];
    if (!randomBytes(bytes, sizeof bytes)) return false;
    queue.run = 0;
    for (uint8_t b : bytes) queue.run = queue.run << 8 | b;
    std::snprintf(queue.name, sizeof queue.name, "%s", name);
    queue.file = journalFileOpenAppend(QueueFileName);
    if (queue.file < 0) return false;
    char run[RunTextLength + 1], header[128];
    formatRun(queue.run, run);
    int n = std::snprintf(header, sizeof header, "%s\t%s\t%s\n", QueueHeader, queue.name, run);
    return journalFileAppend(queue.file, header, n);
}

bool openPressQueue(PressQueue& queue) {
    if (queue.file < 0) queue.file = journalFileOpenAppend(QueueFileName);
    return queue.file >= 0;
}

bool queuePress(PressQueue& queue, uint8_t key, bool undo, int64_t mono, int64_t wall, bool& logged) {
    logged = false;
    if (queue.count >= MaxPresses) return false;
    QueuedPress press = {queue.count ? queue.presses[queue.count - 1].seq + 1 : 1, key, undo, mono, wall, true};
    queue.presses[queue.count++] = press;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%u\t%u\t%s\t%lld\t%s\t%lld\n", press.seq, press.key,
                          press.undo ? "undo" : "lap", static_cast<long long>(press.mono),
                          queue.boot[0] ? queue.boot : "-", static_cast<long long>(press.wall));
    logged = queue.file >= 0 && journalFileAppend(queue.file, line, n);
    return true;
}

int64_t pressAge(const QueuedPress& press, int64_t mono, int64_t wall) {
    int64_t age = press.thisBoot ? mono - press.mono : wall - press.wall;
    if (age < 0) age = 0;
    if (age > MaxPressAgeMillis) age = MaxPressAgeMillis;
    return age;
}

int pressesAfter(const PressQueue& queue, uint32_t acked) {
    int n = 0;
    for (int i = queue.count - 1; i >= 0 && queue.presses[i].seq > acked; i--) n++;
    return n;
}
