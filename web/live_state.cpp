// The live state: standings through race/'s loader, laps through race/'s
// journal reader, and their JSON.
#include "web/live_state.h"

#include <nlohmann/json.hpp>

#include "platform/codepage437.h"
#include "platform/platform_clock.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_state.h"
#include "race/standings_file.h"

LiveState liveState = {false, false, "", 0, false, 0, {}, {}, false, 0, "", 1};

namespace {

using Json = nlohmann::ordered_json;

std::string lastGoodText;   // the loaded file in its canonical form
std::vector<JournalRecord> raceRecords;  // the journal's start, lap and undo records
int32_t startRecordTimeOfDay = 0;        // line 1's time of day in this race's start record
GroupTable lastGoodTable = {{}, -1};     // the race's own rules read the table
JournalReader journalReader;

// Places run 1, 2, 3 in the standings order, the board's: of two teams with
// the same laps, the first to reach that count is ahead.
void assignPlaces(std::vector<TeamView>& teams) {
    for (size_t i = 0; i < teams.size(); i++) teams[i].place = static_cast<int>(i) + 1;
}

// A journal left from an earlier race, while the scoreboard has not yet
// opened this one: the table has no lap, and the start the laps would follow
// counted laps but is not this race's, or its finish has long closed.
bool journalOfAnotherRace(size_t startIndex, bool startMatches) {
    for (const TeamView& team : liveState.teams)
        if (team.laps != 0 || team.lastLapMark != 0) return false;
    bool lapsAfter = false;
    for (size_t i = startIndex + 1; i < raceRecords.size(); i++)
        if (raceRecords[i].event == JournalEvent::Lap) lapsAfter = true;
    if (!lapsAfter) return false;
    if (!startMatches) return true;
    int64_t finishClosed = raceRecords[startIndex].startInstantMillis + (RaceLength + FinishOpenSeconds) * 1000LL;
    return clockMillis() > finishClosed;
}

// The laps of this race, with every lap a correction took back removed, and
// each team's last lap time where the journal agrees with the standings.
bool deriveLaps() {
    // This race's start: the newest start record that matches line 1 (any,
    // while line 1 still says 0: the scoreboard has started but not saved).
    int startIndex = -1;
    for (int i = static_cast<int>(raceRecords.size()) - 1; i >= 0; i--) {
        const JournalRecord& r = raceRecords[static_cast<size_t>(i)];
        if (r.event == JournalEvent::Start &&
            (liveState.startTime == 0 || r.startTimeOfDay == liveState.startTime)) {
            startIndex = i;
            break;
        }
    }
    // Without this race's start, its laps are those after the latest start.
    int lapsFrom = startIndex;
    for (int i = static_cast<int>(raceRecords.size()) - 1; lapsFrom < 0 && i >= 0; i--)
        if (raceRecords[static_cast<size_t>(i)].event == JournalEvent::Start) lapsFrom = i;
    if (lapsFrom >= 0 && journalOfAnotherRace(static_cast<size_t>(lapsFrom), startIndex >= 0)) {
        // As the scoreboard decides when it opens the race: none of it counts.
        startIndex = -1;
        lapsFrom = static_cast<int>(raceRecords.size()) - 1;
    }
    bool haveStart = startIndex >= 0;
    if (haveStart) startRecordTimeOfDay = raceRecords[static_cast<size_t>(startIndex)].startTimeOfDay;
    int64_t startInstant = haveStart ? raceRecords[static_cast<size_t>(startIndex)].startInstantMillis : 0;

    std::vector<LapView> laps;
    for (size_t i = lapsFrom < 0 ? 0 : static_cast<size_t>(lapsFrom) + 1; i < raceRecords.size(); i++) {
        const JournalRecord& r = raceRecords[i];
        if (r.key < 0) continue;
        if (r.event == JournalEvent::Lap) {
            laps.push_back(LapView{r.instantMillis, r.raceSeconds, static_cast<uint8_t>(r.key), r.laps, r.lapTime});
        } else if (r.event == JournalEvent::Undo && r.tookBackRecorded) {
            for (size_t j = laps.size(); j-- > 0;) {
                if (laps[j].key == r.key) {
                    laps.erase(laps.begin() + static_cast<long>(j));
                    break;
                }
            }
        }
    }

    bool changed = haveStart != liveState.haveStartInstant || startInstant != liveState.startInstantMillis ||
                   laps.size() != liveState.laps.size() ||
                   (!laps.empty() && (laps.back().instantMillis != liveState.laps.back().instantMillis ||
                                      laps.back().key != liveState.laps.back().key));
    liveState.haveStartInstant = haveStart;
    liveState.startInstantMillis = startInstant;
    liveState.laps = std::move(laps);

    for (TeamView& team : liveState.teams) {
        int32_t lastLap = -1;
        for (size_t j = liveState.laps.size(); j-- > 0;) {
            if (liveState.laps[j].key != team.key) continue;
            if (liveState.laps[j].laps == team.laps) lastLap = liveState.laps[j].lapTime;
            break;
        }
        if (lastLap != team.lastLap) changed = true;
        team.lastLap = lastLap;
    }
    return changed;
}

std::string keyHex(uint8_t key) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[key >> 4], digits[key & 15]};
}

Json secondsOrNull(int32_t value, bool present) { return present ? Json(value) : Json(nullptr); }

Json averageOf(const TeamView& team) {
    if (team.lastLapMark == 0 || team.laps <= 0) return nullptr;
    return team.lastLapMark / team.laps;
}

std::string namesOfKey(uint8_t key) {
    std::string names;
    for (const TeamView& team : liveState.teams) {
        if (team.key != key) continue;
        if (!names.empty()) names += " / ";
        names += team.name;
    }
    return names;
}

const char* phaseName(RacePhase phase) {
    switch (phase) {
        case RacePhase::NoStandings: return "noStandings";
        case RacePhase::NotStarted: return "notStarted";
        case RacePhase::Countdown: return "countdown";
        case RacePhase::Running: return "running";
        case RacePhase::Over: return "over";
    }
    return "noStandings";
}

std::string instantText(int64_t millis) {
    char text[25];
    formatInstant(millis, text);
    return text;
}

}  // namespace

std::string utf8FromCp437(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char bytes[4];
        int n = encodeUtf8(cp437ToUnicode(*p), bytes);
        out.append(bytes, static_cast<size_t>(n));
    }
    return out;
}

bool reloadStandings() {
    LoadResult result = loadStandings();
    if (result.exitStatus != 0) {
        groupTable = lastGoodTable;
        raceClock.startTime = liveState.startTime;
        std::string problem = result.message;
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        bool changed = !liveState.stale || problem != liveState.problem;
        liveState.stale = true;
        liveState.problem = problem;
        if (changed) liveState.version++;
        return changed;
    }
    if (result.startTimeTaken) raceClock.startTime = 0;
    static char text[40000];
    int length = formatStandings(text, sizeof text);
    std::string canonical(text, length < 0 ? 0 : static_cast<size_t>(length));
    bool changed = liveState.stale || !liveState.haveStandings || canonical != lastGoodText;
    liveState.stale = false;
    liveState.problem.clear();
    lastGoodTable = groupTable;
    if (changed) {
        lastGoodText = canonical;
        liveState.haveStandings = true;
        liveState.startTime = raceClock.startTime;
        liveState.teams.clear();
        for (int i = 0; i <= groupTable.lastGroup; i++) {
            const Group& g = groupTable.groups[i];
            liveState.teams.push_back(TeamView{0, g.key, utf8FromCp437(g.name), g.laps, g.fastestLap, g.slowestLap,
                                               g.lastLapMark, -1});
        }
        assignPlaces(liveState.teams);
        deriveLaps();
        liveState.version++;
    }
    return changed;
}

bool setWatchProblem(const std::string& problem) {
    if (problem == liveState.watchProblem) return false;
    liveState.watchProblem = problem;
    liveState.version++;
    return true;
}

bool shownStale() { return liveState.stale || !liveState.watchProblem.empty(); }

std::string staleReason() {
    if (liveState.watchProblem.empty()) return liveState.problem;
    if (!liveState.stale) return liveState.watchProblem;
    return liveState.watchProblem + "; " + liveState.problem;
}

bool reloadJournal() {
    std::vector<JournalRecord> records;
    int bad = 0;
    JournalRead opened = openJournalReader(journalReader, JournalFileName);
    liveState.journalPresent = opened == JournalRead::Record;
    for (;;) {
        JournalRecord record;
        JournalRead read = nextJournalRecord(journalReader, record);
        if (read == JournalRead::BadLine) bad++;
        if (read != JournalRead::Record && read != JournalRead::BadLine) break;
        if (read == JournalRead::Record &&
            (record.event == JournalEvent::Start || record.event == JournalEvent::Lap ||
             record.event == JournalEvent::Undo))
            records.push_back(record);
    }
    closeJournalReader(journalReader);
    liveState.journalBadLines = bad;
    raceRecords = std::move(records);
    bool changed = deriveLaps();
    if (changed) liveState.version++;
    return changed;
}

ClockView clockNow() {
    ClockView view = {RacePhase::NoStandings, 0, RaceLength};
    if (!liveState.haveStandings) return view;
    if (liveState.haveStartInstant) {
        setRaceStart(liveState.startInstantMillis, startRecordTimeOfDay);
    } else if (liveState.startTime == 0) {
        // The scoreboard takes the start when it opens this race; until its
        // journal says so, the race has not started.
        view.phase = RacePhase::NotStarted;
        return view;
    } else {
        // No record yet: the start the scoreboard itself would choose.
        raceClock.startTime = liveState.startTime;
    }
    updateClock();
    view.elapsed = raceClock.elapsed;
    view.remaining = raceClock.remaining;
    view.phase = raceClock.raceSeconds < 0          ? RacePhase::Countdown
                 : raceClock.raceSeconds < RaceLength ? RacePhase::Running
                                                      : RacePhase::Over;
    return view;
}

std::shared_ptr<const std::string> standingsJson() {
    ClockView clock = clockNow();
    // Made once per change and clock second, however many ask.
    static std::shared_ptr<const std::string> cached;
    static uint64_t cachedVersion = 0;
    static ClockView cachedClock = {RacePhase::NoStandings, 0, 0};
    if (cached && cachedVersion == liveState.version && cachedClock.phase == clock.phase &&
        cachedClock.elapsed == clock.elapsed)
        return cached;
    Json out;
    out["format"] = 1;
    out["id"] = liveState.version;
    out["state"] = phaseName(clock.phase);
    out["stale"] = shownStale();
    out["problem"] = shownStale() ? Json(staleReason()) : Json(nullptr);
    out["startTime"] = liveState.startTime;
    out["startInstant"] = liveState.haveStartInstant ? Json(instantText(liveState.startInstantMillis)) : Json(nullptr);
    out["elapsed"] = clock.elapsed;
    out["remaining"] = clock.remaining;
    out["raceLength"] = RaceLength;
    out["teams"] = Json::array();
    for (const TeamView& team : liveState.teams) {
        Json t;
        t["place"] = team.place;
        t["key"] = keyHex(team.key);
        t["name"] = team.name;
        t["laps"] = team.laps;
        t["lastLap"] = secondsOrNull(team.lastLap, team.lastLap >= 0);
        t["fastestLap"] = secondsOrNull(team.fastestLap, team.fastestLap != NoFastestLap);
        t["slowestLap"] = secondsOrNull(team.slowestLap, team.slowestLap != 0);
        t["averageLap"] = averageOf(team);
        t["lastLapMark"] = team.lastLapMark;
        out["teams"].push_back(std::move(t));
    }
    out["recentLaps"] = Json::array();
    size_t shown = liveState.laps.size() < 10 ? liveState.laps.size() : 10;
    for (size_t i = liveState.laps.size(); i-- > liveState.laps.size() - shown;) {
        const LapView& lap = liveState.laps[i];
        Json l;
        l["instant"] = instantText(lap.instantMillis);
        l["raceSeconds"] = lap.raceSeconds;
        l["key"] = keyHex(lap.key);
        l["name"] = namesOfKey(lap.key);
        l["laps"] = lap.laps;
        l["lapTime"] = lap.lapTime;
        out["recentLaps"].push_back(std::move(l));
    }
    cached = std::make_shared<const std::string>(out.dump(-1, ' ', false, Json::error_handler_t::replace));
    cachedVersion = liveState.version;
    cachedClock = clock;
    return cached;
}

std::string teamJson(uint8_t key) {
    Json out;
    out["key"] = keyHex(key);
    out["teams"] = Json::array();
    for (const TeamView& team : liveState.teams) {
        if (team.key != key) continue;
        Json t;
        t["place"] = team.place;
        t["name"] = team.name;
        t["laps"] = team.laps;
        out["teams"].push_back(std::move(t));
    }
    if (out["teams"].empty()) return "";
    out["laps"] = Json::array();
    for (const LapView& lap : liveState.laps) {
        if (lap.key != key) continue;
        Json l;
        l["instant"] = instantText(lap.instantMillis);
        l["raceSeconds"] = lap.raceSeconds;
        l["laps"] = lap.laps;
        l["lapTime"] = lap.lapTime;
        out["laps"].push_back(std::move(l));
    }
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string minutesSeconds(int32_t seconds) {
    if (seconds < 0) return "";
    std::string s = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + ":" + (s.size() < 2 ? "0" + s : s);
}

std::string clockText(int32_t seconds) {
    int64_t v = seconds;
    std::string sign = v < 0 ? "-" : "";
    if (v < 0) v = -v;
    auto two = [](int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return sign + std::to_string(v / 3600) + ":" + two(v / 60 % 60) + ":" + two(v % 60);
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}
