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
constexpr const char* OffsetWord = "offset";
// A boot's offset is written again at most this often while it moves.
constexpr int64_t OffsetLineMillis = 60000;
static_assert(BootIdentityLength - 1 <= MaxBootIdLength, "a boot of the log fits a request");

// The slot of boot `id` ("-" for unknown: -1), added where it is new; -1
// when the table is full.
int bootSlot(PressQueue& queue, const char* id) {
    if (!id[0] || std::strcmp(id, "-") == 0) return -1;
    for (int i = 0; i < queue.bootCount; i++)
        if (std::strcmp(queue.boots[i].id, id) == 0) return i;
    if (queue.bootCount >= MaxPressBoots) return -1;
    PressBoot& boot = queue.boots[queue.bootCount] = {};
    std::snprintf(boot.id, sizeof boot.id, "%s", id);
    return queue.bootCount++;
}

bool parsePressLine(const char* line, QueuedPress& press, PressQueue& queue) {
    unsigned long seq, key;
    char kind[8], pressBoot[BootIdentityLength];
    long long mono, wall;
    if (std::sscanf(line, "%lu\t%lu\t%7s\t%lld\t%63s\t%lld", &seq, &key, kind, &mono, pressBoot, &wall) != 6)
        return false;
    if (seq == 0 || seq > MaxPressSeq || key == 0 || key > 255) return false;
    press = {static_cast<uint32_t>(seq), static_cast<uint8_t>(key), std::strcmp(kind, "undo") == 0, mono, wall,
             std::strcmp(pressBoot, queue.boot) == 0, bootSlot(queue, pressBoot)};
    return true;
}

// "offset BOOT OFFSET UNCERTAINTY MONO WALL": false for any other line.
bool parseOffsetLine(const char* line, PressQueue& queue) {
    char word[8], id[BootIdentityLength];
    long long offset, uncertainty, mono, wall;
    if (std::sscanf(line, "%7s\t%63s\t%lld\t%lld\t%lld\t%lld", word, id, &offset, &uncertainty, &mono, &wall) != 6 ||
        std::strcmp(word, OffsetWord) != 0 || uncertainty < 0)
        return false;
    int slot = bootSlot(queue, id);
    if (slot < 0) return false;
    PressBoot& boot = queue.boots[slot];
    boot.hasOffset = true;
    boot.offset = offset;
    boot.uncertainty = uncertainty;
    boot.mono = mono;
    boot.wall = wall;
    if (std::strcmp(id, queue.boot) == 0) boot.loggedAt = mono;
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

// Cuts off what a torn line or a failed append left after the last whole
// line; false when that cannot be done, and it is tried again later.
bool cutTail(PressQueue& queue) {
    if (!queue.tailUnsure) return true;
    if (queue.file < 0 || !journalFileTruncate(queue.file, queue.wholeBytes)) return false;
    queue.tailUnsure = false;
    return true;
}

}  // namespace

void startPressQueue(PressQueue& queue) {
    queue.name[0] = '\0';
    queue.run = 0;
    queue.count = 0;
    queue.wholeBytes = queue.tornBytes = 0;
    queue.tailUnsure = false;
    if (queue.file >= 0) journalFileClose(queue.file);
    queue.file = -1;
    queue.bootCount = 0;
    bootIdentity(queue.boot, sizeof queue.boot);
    uint8_t bytes[8];
    if (!queue.boot[0] && randomBytes(bytes, sizeof bytes)) {
        // One of this process alone: its presses are still told from a later one's.
        char hex[2 * sizeof bytes + 1];
        hexOf(bytes, sizeof bytes, hex);
        std::snprintf(queue.boot, sizeof queue.boot, "process-%s", hex);
    }
}

bool loadPressQueue(PressQueue& queue, char* problem, int capacity) {
    problem[0] = '\0';
    int file = journalFileOpenRead(QueueFileName);
    if (file == -1) return false;
    // Room for the presses and an offset line a minute for a day.
    static char text[MaxPresses * 96 + 256 + 1440 * 128];
    int length = 0, n = 0;
    while (length < static_cast<int>(sizeof text) - 1 &&
           (n = journalFileRead(file, text + length, static_cast<int>(sizeof text) - 1 - length)) > 0)
        length += n;
    journalFileClose(file);
    text[length] = '\0';
    // Only a log read to its end has a torn tail to cut.
    int whole = length;
    while (whole > 0 && text[whole - 1] != '\n') whole--;
    queue.wholeBytes = whole;
    queue.tornBytes = n == 0 ? length - queue.wholeBytes : 0;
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
            if (parseOffsetLine(line, queue)) {
                // Not a press: the board's word on a boot's clock.
            } else if (parsePressLine(line, press, queue) &&
                       (queue.count == 0 || press.seq > queue.presses[queue.count - 1].seq))
                queue.presses[queue.count++] = press;
        }
        line = end + 1;
    }
    // No whole first line (a kill as the log was made): nothing to go on.
    if (number == 0)
        std::snprintf(problem, static_cast<size_t>(capacity), "%s: regel 1 is geen wachtrij van een telpost\n",
                      QueueFileName);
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
    if (!journalFileAppend(queue.file, header, n)) return false;
    queue.wholeBytes = n;
    return true;
}

bool openPressQueue(PressQueue& queue) {
    if (queue.file < 0) {
        queue.file = journalFileOpenAppend(QueueFileName);
        if (queue.file < 0) return false;
        long long size = journalFileSize(queue.file);
        if (queue.tornBytes > 0) queue.tailUnsure = true;
        else if (size >= 0) queue.wholeBytes = size;
    }
    cutTail(queue);
    return true;
}

QueueAppend queuePress(PressQueue& queue, uint8_t key, bool undo, int64_t mono, int64_t wall, uint32_t above) {
    uint32_t last = queue.count ? queue.presses[queue.count - 1].seq : 0;
    if (above > last) last = above;
    if (queue.count >= MaxPresses || last >= MaxPressSeq) return QueueAppend::Full;
    if (!cutTail(queue)) return QueueAppend::NotWritten;
    QueuedPress press = {last + 1, key, undo, mono, wall, true, thisBootOf(queue)};
    char line[160];
    int n = std::snprintf(line, sizeof line, "%u\t%u\t%s\t%lld\t%s\t%lld\n", press.seq, press.key,
                          press.undo ? "undo" : "lap", static_cast<long long>(press.mono),
                          queue.boot[0] ? queue.boot : "-", static_cast<long long>(press.wall));
    if (queue.file < 0 || !journalFileAppend(queue.file, line, n)) {
        // Part of the line may be on storage: off with it, so that the next one starts whole.
        queue.tailUnsure = queue.file >= 0;
        cutTail(queue);
        return QueueAppend::NotWritten;
    }
    queue.wholeBytes += n;
    queue.presses[queue.count++] = press;
    return QueueAppend::Kept;
}

int thisBootOf(PressQueue& queue) { return bootSlot(queue, queue.boot); }

void keepBootOffset(PressQueue& queue, int64_t offset, int64_t uncertainty, int64_t mono, int64_t wall) {
    int slot = thisBootOf(queue);
    if (slot < 0) return;
    PressBoot& boot = queue.boots[slot];
    bool write = !boot.hasOffset || boot.loggedAt == 0 ||
                 ((offset != boot.offset || uncertainty != boot.uncertainty) && mono - boot.loggedAt >= OffsetLineMillis);
    boot.hasOffset = true;
    boot.offset = offset;
    boot.uncertainty = uncertainty;
    boot.mono = mono;
    boot.wall = wall;
    if (!write || queue.file < 0 || !cutTail(queue)) return;
    char line[192];
    int n = std::snprintf(line, sizeof line, "%s\t%s\t%lld\t%lld\t%lld\t%lld\n", OffsetWord, boot.id,
                          static_cast<long long>(offset), static_cast<long long>(uncertainty),
                          static_cast<long long>(mono), static_cast<long long>(wall));
    if (!journalFileAppend(queue.file, line, n)) {
        // As for a press: what part of the line reached storage is cut off.
        queue.tailUnsure = true;
        cutTail(queue);
        return;
    }
    queue.wholeBytes += n;
    boot.loggedAt = mono;
}

BootMapping bootMapping(const PressQueue& queue, const QueuedPress& press) {
    if (press.boot >= 0 && queue.boots[press.boot].hasOffset) {
        const PressBoot& own = queue.boots[press.boot];
        return {true, own.offset, own.uncertainty, false};
    }
    if (press.thisBoot) return {false, 0, 0, false};
    // Another boot's offset, carried over by the wall clock: the board's
    // clock minus the wall clock as it was then, plus this press's wall clock.
    const PressBoot* from = nullptr;
    int last = press.boot >= 0 ? press.boot : queue.bootCount;
    for (int i = last - 1; i >= 0 && !from; i--)
        if (queue.boots[i].hasOffset) from = &queue.boots[i];
    for (int i = last + 1; i < queue.bootCount && !from; i++)
        if (queue.boots[i].hasOffset) from = &queue.boots[i];
    int64_t wallToBoard = from ? from->offset + from->mono - from->wall : 0;
    return {true, wallToBoard + press.wall - press.mono, from ? from->uncertainty : 0, true};
}

int pressesAfter(const PressQueue& queue, uint32_t acked) {
    int n = 0;
    for (int i = queue.count - 1; i >= 0 && queue.presses[i].seq > acked; i--) n++;
    return n;
}
