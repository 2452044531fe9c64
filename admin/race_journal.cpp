// Reading the journal for lapboard-admin's listings and exports.
#include "admin/race_journal.h"

#include <cstdio>

#include "admin/admin_messages.h"
#include "platform/platform_clock.h"
#include "race/race_state.h"

namespace {

JournalTable journalTable;

}  // namespace

const JournalTable* readRaceJournal(bool required) {
    if (!readJournal(JournalFileName, journalTable)) {
        if (journalTable.missing) {
            if (required) refuse(JournalFileName, "ontbreekt: deze race heeft geen logboek");
        } else {
            refuse(JournalFileName, "kan niet gelezen worden");
        }
        return nullptr;
    }
    int shown = journalTable.badLineCount < MaxReportedBadLines ? journalTable.badLineCount : MaxReportedBadLines;
    for (int i = 0; i < shown; i++)
        warn(std::string(JournalFileName) + " regel " + std::to_string(journalTable.badLines[i]),
             "onleesbaar, overgeslagen");
    if (journalTable.badLineCount > shown)
        warn(JournalFileName, "nog " + std::to_string(journalTable.badLineCount - shown) +
                                  " onleesbare regels overgeslagen");
    if (journalTable.truncated)
        warn(JournalFileName, "meer dan " + std::to_string(MaxJournalRecords) + " regels; de rest is niet gelezen");
    if (journalTable.failed) warn(JournalFileName, "kon niet tot het einde gelezen worden");
    return &journalTable;
}

int firstRaceRecord(const JournalTable& journal, int32_t startTime) {
    int matching = -1, any = -1;
    for (int i = 0; i < journal.count; i++) {
        const JournalRecord& r = journal.records[i];
        if (r.event != JournalEvent::Start) continue;
        any = i;
        if (startTime == 0 || r.startTimeOfDay == startTime) matching = i;
    }
    return (matching >= 0 ? matching : any) + 1;
}

std::vector<CountedLap> countedLaps(const JournalTable& journal) {
    std::vector<CountedLap> laps;
    for (int i = firstRaceRecord(journal, raceClock.startTime); i < journal.count; i++) {
        const JournalRecord& r = journal.records[i];
        if (r.key < 0) continue;
        uint8_t key = static_cast<uint8_t>(r.key);
        if (r.event == JournalEvent::Lap) {
            for (size_t j = laps.size(); j-- > 0;) {
                if (laps[j].key != key) continue;
                // A lap counted again under the same number: the save of the
                // earlier one was lost, and the scoreboard went on without it.
                if (laps[j].number >= r.laps) laps.erase(laps.begin() + static_cast<long>(j));
                break;
            }
            laps.push_back({key, r.laps, r.instantMillis, r.raceSeconds, r.lapTime});
        } else if (r.event == JournalEvent::Undo && r.tookBackRecorded) {
            for (size_t j = laps.size(); j-- > 0;) {
                if (laps[j].key == key && laps[j].raceSeconds == r.lapMark) {
                    laps.erase(laps.begin() + static_cast<long>(j));
                    break;
                }
            }
        }
    }
    return laps;
}

bool journalStartInstant(const JournalTable& journal, int32_t startTime, int64_t& instantMillis) {
    bool found = false;
    for (int i = 0; i < journal.count; i++) {
        const JournalRecord& r = journal.records[i];
        if (r.event == JournalEvent::Start && r.startTimeOfDay == startTime) {
            instantMillis = journal.records[i].startInstantMillis;
            found = true;
        }
    }
    return found;
}

std::string localClockText(int64_t instantMillis) {
    LocalDateTime t = localDateTimeAt(instantMillis);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

std::string raceTimeText(int64_t seconds) {
    char text[32];
    int64_t s = seconds < 0 ? -seconds : seconds;
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", seconds < 0 ? "-" : "", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}
