// Lap registration: the guard, corrections with their history, the last lap
// after the end, the closed finish and the sort.
#include "race/lap_registration.h"

#include "platform/platform_clock.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

int lapStep = +1;

namespace {

// One counted lap: the group's figures before it, and the lap itself.
struct LapEntry {
    int32_t lapsBefore, markBefore, fastestBefore, slowestBefore;
    int32_t lapTime, mark;
};

// The figures a history leads to.
struct Figures {
    int32_t laps, mark, fastest, slowest;
};

struct KeyHistory {
    int16_t key;         // -1 while the slot is free
    bool valid;          // false: no history is kept for this key
    int count;
    Figures replayed;    // during a replay: where the records lead
    bool lastWasUndo;    // during a replay: the latest record was a recorded undo
    LapEntry undone;     // ... and the lap it took back
    LapEntry laps[MaxLapsPerGroup];
};

KeyHistory histories[MaxGroups];
int16_t slotOfKey[256];  // -1: no slot; -2: shared by several groups
bool slotsBuilt = false;

int32_t saturate(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

Figures figuresOf(const Group& group) { return {group.laps, group.lastLapMark, group.fastestLap, group.slowestLap}; }

bool sameFigures(const Figures& a, const Figures& b) {
    return a.laps == b.laps && a.mark == b.mark && a.fastest == b.fastest && a.slowest == b.slowest;
}

Figures before(const LapEntry& entry) {
    return {entry.lapsBefore, entry.markBefore, entry.fastestBefore, entry.slowestBefore};
}

// The figures after a counted lap.
Figures afterLap(const Figures& was, int32_t lapTime, int32_t mark) {
    Figures now = was;
    now.laps = saturate(static_cast<int64_t>(was.laps) + 1);
    now.mark = mark;
    if (lapTime < now.fastest) now.fastest = lapTime;
    if (lapTime > now.slowest) now.slowest = lapTime;
    return now;
}

void buildSlots() {
    for (int k = 0; k < 256; k++) slotOfKey[k] = -1;
    for (int s = 0; s < MaxGroups; s++) {
        histories[s].key = -1;
        histories[s].valid = false;
        histories[s].count = 0;
    }
    int used = 0;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        uint8_t key = groupTable.groups[i].key;
        if (slotOfKey[key] == -1) {
            slotOfKey[key] = static_cast<int16_t>(used);
            histories[used].key = key;
            histories[used].valid = true;
            histories[used].count = 0;
            histories[used].replayed = {0, 0, NoFastestLap, 0};
            histories[used].lastWasUndo = false;
            used++;
        } else if (slotOfKey[key] >= 0) {
            histories[slotOfKey[key]].valid = false;
            slotOfKey[key] = -2;
        }
    }
    slotsBuilt = true;
}

KeyHistory* historyOf(uint8_t key) {
    if (!slotsBuilt) buildSlots();
    int slot = slotOfKey[key];
    if (slot < 0 || !histories[slot].valid) return nullptr;
    return &histories[slot];
}

void push(KeyHistory& history, const LapEntry& entry) {
    if (history.count == MaxLapsPerGroup) {
        // More laps than a race can hold: this history cannot be right.
        history.valid = false;
        history.count = 0;
        return;
    }
    history.laps[history.count++] = entry;
}

// Lines of one key, gathered for a single append.
struct PendingLines {
    char text[MaxGroups * 2 * 128];
    int length;
};

void addLine(PendingLines& pending, const JournalRecord& record) {
    int n = formatJournalLine(record, pending.text + pending.length,
                              static_cast<int>(sizeof pending.text) - pending.length);
    if (n > 0) pending.length += n;
}

JournalRecord recordAt(int64_t now, JournalEvent event, int16_t key) {
    JournalRecord record = {};
    record.instantMillis = now;
    record.raceSeconds = raceClock.raceSeconds;
    record.event = event;
    record.key = key;
    return record;
}

// One group's part of a key outside correction mode.
KeyKind countLap(Group& group, int32_t r, int64_t now, PendingLines& pending, int32_t& lapTime, int32_t& since) {
    int64_t sinceWide = static_cast<int64_t>(r) - group.lastLapMark;
    since = saturate(sinceWide);
    lapTime = 0;
    if (r > RaceLength + FinishOpenSeconds || (r > RaceLength && group.lastLapMark > RaceLength)) {
        addLine(pending, recordAt(now, JournalEvent::Over, group.key));
        return KeyKind::Over;
    }
    if (r < 0 || sinceWide < DebounceSeconds) {
        JournalRecord record = recordAt(now, JournalEvent::Guard, group.key);
        record.sinceLastLap = since;
        addLine(pending, record);
        return r < 0 ? KeyKind::NotStarted : KeyKind::Guard;
    }
    lapTime = since;
    Figures was = figuresOf(group);
    Figures now2 = afterLap(was, lapTime, r);
    if (KeyHistory* history = historyOf(group.key))
        push(*history, {was.laps, was.mark, was.fastest, was.slowest, lapTime, r});
    group.laps = now2.laps;
    group.lastLapMark = now2.mark;
    group.fastestLap = now2.fastest;
    group.slowestLap = now2.slowest;
    JournalRecord record = recordAt(now, JournalEvent::Lap, group.key);
    record.laps = group.laps;
    record.lapTime = lapTime;
    addLine(pending, record);
    return KeyKind::Lap;
}

// One group's part of a key in correction mode.
KeyKind takeBackLap(Group& group, int32_t r, int64_t now, PendingLines& pending, int32_t& lapTime) {
    lapTime = 0;
    if (r > RaceLength + FinishOpenSeconds) {
        addLine(pending, recordAt(now, JournalEvent::Over, group.key));
        return KeyKind::Over;
    }
    JournalRecord record = recordAt(now, JournalEvent::Undo, group.key);
    KeyHistory* history = historyOf(group.key);
    if (history != nullptr && history->count > 0) {
        const LapEntry& top = history->laps[history->count - 1];
        // The history must lead to the group's figures, or it is not this group's.
        if (!sameFigures(figuresOf(group), afterLap(before(top), top.lapTime, top.mark))) {
            history->valid = false;
            history->count = 0;
            history = nullptr;
        }
    }
    if (history != nullptr && history->count > 0) {
        const LapEntry& entry = history->laps[--history->count];
        group.laps = entry.lapsBefore;
        group.lastLapMark = entry.markBefore;
        group.fastestLap = entry.fastestBefore;
        group.slowestLap = entry.slowestBefore;
        record.tookBackRecorded = true;
        record.lapTime = entry.lapTime;
        record.lapMark = entry.mark;
        lapTime = entry.lapTime;
    } else {
        // No lap of this race on record: laps minus one, the mark kept.
        group.laps = saturate(static_cast<int64_t>(group.laps) - 1);
    }
    record.laps = group.laps;
    addLine(pending, record);
    return KeyKind::Undo;
}

}  // namespace

KeyResult handleRaceKey(uint8_t key) {
    int64_t now = clockMillis();
    updateClockAt(now);
    int32_t r = raceClock.raceSeconds;
    KeyResult result = {KeyKind::NoGroup, key, 0, -1, 0, 0, 0, r};
    static PendingLines pending;
    pending.length = 0;

    if (key == '-') {
        lapStep = -1;
        result.kind = KeyKind::Correction;
        addLine(pending, recordAt(now, JournalEvent::Correction, key));
        appendJournalLines(pending.text, pending.length);
        return result;
    }

    // The result describes one group throughout: the first on the key before
    // the sort, followed through it.
    int described = -1;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        Group& group = groupTable.groups[i];
        if (group.key != key) continue;
        int32_t lapTime = 0, since = saturate(static_cast<int64_t>(r) - group.lastLapMark);
        KeyKind kind = lapStep == -1 ? takeBackLap(group, r, now, pending, lapTime)
                                     : countLap(group, r, now, pending, lapTime, since);
        result.groups++;
        if (described < 0) {
            described = i;
            result.kind = kind;
            result.lapTime = lapTime;
            result.sinceLastLap = since;
        }
    }
    if (result.groups == 0) addLine(pending, recordAt(now, JournalEvent::NoKey, key));
    appendJournalLines(pending.text, pending.length);

    sortFollowing(described);
    saveStandings();
    noteSaveOutcome();
    lapStep = +1;
    if (described >= 0) {
        result.group = described;
        result.laps = groupTable.groups[described].laps;
    }
    return result;
}

void applyLapKey(uint8_t key) { handleRaceKey(key); }

void enterCorrection() { handleRaceKey('-'); }

void sortFollowing(int& followed) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i < groupTable.lastGroup; i++) {
            if (groupTable.groups[i].laps < groupTable.groups[i + 1].laps) {
                Group moved = groupTable.groups[i];
                groupTable.groups[i] = groupTable.groups[i + 1];
                groupTable.groups[i + 1] = moved;
                if (followed == i)
                    followed = i + 1;
                else if (followed == i + 1)
                    followed = i;
                swapped = true;
            }
        }
    }
}

void sortStandings() {
    int none = -1;
    sortFollowing(none);
}

void clearLapHistory() { buildSlots(); }

void replayLapRecord(const JournalRecord& record) {
    if (record.key < 0 || record.key > 255) return;
    if (record.event != JournalEvent::Lap && record.event != JournalEvent::Undo) return;
    KeyHistory* history = historyOf(static_cast<uint8_t>(record.key));
    if (history == nullptr) return;
    Figures& state = history->replayed;
    if (record.event == JournalEvent::Lap) {
        Figures next = afterLap(state, record.lapTime, record.raceSeconds);
        if (next.laps != record.laps && history->count > 0 &&
            afterLap(before(history->laps[history->count - 1]), record.lapTime, record.raceSeconds).laps == record.laps) {
            // The save of the lap before was lost and the scoreboard went on
            // from the figures before it, as the start-up's reconciliation does.
            history->count--;
            state = before(history->laps[history->count]);
            next = afterLap(state, record.lapTime, record.raceSeconds);
        }
        if (next.laps != record.laps) {
            history->valid = false;
            return;
        }
        push(*history, {state.laps, state.mark, state.fastest, state.slowest, record.lapTime, record.raceSeconds});
        state = next;
        history->lastWasUndo = false;
        return;
    }
    if (!record.tookBackRecorded) {
        // Taken back without history: only the laps change.
        if (history->count > 0) {
            history->valid = false;
            return;
        }
        state.laps = record.laps;
        history->lastWasUndo = false;
        return;
    }
    if (history->lastWasUndo && history->undone.lapTime == record.lapTime && history->undone.mark == record.lapMark &&
        history->undone.lapsBefore == record.laps) {
        // The same lap taken back again: the save of the first undo was lost,
        // and the start-up gave the lap back before this correction.
        return;
    }
    if (history->count == 0) {
        history->valid = false;
        return;
    }
    const LapEntry& entry = history->laps[history->count - 1];
    if (entry.lapTime != record.lapTime || entry.mark != record.lapMark || entry.lapsBefore != record.laps) {
        history->valid = false;
        return;
    }
    history->undone = entry;
    history->count--;
    state = before(entry);
    history->lastWasUndo = true;
}

int reconcileLapHistory() {
    if (!slotsBuilt) buildSlots();
    int kept = 0;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        const Group& group = groupTable.groups[i];
        KeyHistory* history = historyOf(group.key);
        if (history == nullptr) continue;
        Figures file = figuresOf(group);
        if (sameFigures(file, history->replayed)) {
            // The table is where the journal leads.
        } else if (history->count > 0 && sameFigures(file, before(history->laps[history->count - 1]))) {
            history->count--;  // the lap's save was lost
        } else if (history->lastWasUndo &&
                   sameFigures(file, afterLap(before(history->undone), history->undone.lapTime, history->undone.mark))) {
            history->laps[history->count++] = history->undone;  // the undo's save was lost
        } else if (history->count > 0) {
            history->valid = false;
            history->count = 0;
            continue;
        }
        // An empty history agrees with any figures: corrections then follow
        // the rule without history.
        kept++;
    }
    return kept;
}

int historyLapCount(uint8_t key) {
    KeyHistory* history = historyOf(key);
    return history == nullptr ? 0 : history->count;
}

bool replayedFigures(uint8_t key, int32_t& laps, int32_t& lastLapMark, int32_t& fastestLap, int32_t& slowestLap) {
    KeyHistory* history = historyOf(key);
    if (history == nullptr) return false;
    laps = history->replayed.laps;
    lastLapMark = history->replayed.mark;
    fastestLap = history->replayed.fastest;
    slowestLap = history->replayed.slowest;
    return true;
}

int applyReplayedFigures() {
    int set = 0;
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        Group& group = groupTable.groups[i];
        if (!replayedFigures(group.key, group.laps, group.lastLapMark, group.fastestLap, group.slowestLap)) continue;
        set++;
    }
    return set;
}
