// The live state: standings through race/'s loader, laps through race/'s
// journal reader, and their JSON.
#include "web/live_state.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/codepage437.h"
#include "platform/platform_clock.h"
#include "race/finish_rule.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_record.h"
#include "race/race_state.h"
#include "race/standings_file.h"

LiveState liveState = {false, false, "", 0, false, 0, "", false, {}, {}, false, 0, "", 1};

namespace {

using Json = nlohmann::ordered_json;

std::string lastGoodText;   // the loaded file in its canonical form
GroupTable lastGoodTable = {{}, -1};     // the race's own rules read the table
int32_t lastGoodStart = 0;               // its line 1, 0 for "0%"
int32_t startRecordTimeOfDay = 0;        // the time of day of the race's start
RaceRecord webRace;                      // the journal's replay, followed as it grows
JournalFollower follower;

constexpr size_t RecentLapCount = 10;

// Places run 1, 2, 3 in the standings order, the board's; within a
// category by race/'s rule, as the exports give them: a team the jury
// withdrew has none. `categories` are the teams' own, in code page 437.
void assignPlaces(std::vector<TeamView>& teams, const std::vector<const char*>& categories) {
    static int places[MaxGroups];
    static bool withdrawn[MaxGroups];
    for (size_t i = 0; i < teams.size(); i++) withdrawn[i] = teams[i].withdrawn;
    placesInCategories(categories.data(), withdrawn, static_cast<int>(categories.size()), places);
    for (size_t i = 0; i < teams.size(); i++) {
        teams[i].place = static_cast<int>(i) + 1;
        teams[i].categoryPlace = places[i];
    }
}

// Whether each team's last lap is in, by the race's own rule at `clock`.
// Before the start nothing is in; the rule itself is false before the end.
bool markFinished(std::vector<TeamView>& teams, const ClockView& clock) {
    bool timed = clock.phase == RacePhase::Countdown || clock.phase == RacePhase::Running ||
                 clock.phase == RacePhase::Over;
    bool changed = false;
    for (TeamView& team : teams) {
        bool in = timed && lastLapIsIn(team.lastLapMark, clock.raceSeconds);
        changed = changed || in != team.finished;
        team.finished = in;
    }
    return changed;
}

// The journal is shown only while it is this race's, as the scoreboard decides.
bool journalIsThisRace() {
    if (!liveState.haveStandings) return false;
    AnotherRaceWhy why;
    bool current = standingsMatch(webRace, lastGoodTable, lastGoodStart);
    if (relationOf(webRace, lastGoodTable, lastGoodStart, clockMillis(), why, current) == JournalRelation::ThisRace)
        return true;
    if (why != AnotherRaceWhy::FileNotStarted) return false;
    // A "0%" file at an earlier point of the journal (the board stopped
    // between its first lap's line and its save) is this race's; only a
    // whole reading finds the point, so it is asked once per file and journal.
    static RaceRecord read;
    static std::string checkedText;
    static int checkedChanges = -1;
    static bool thisRace = false;
    if (checkedText != lastGoodText || checkedChanges != webRace.changes || checkedText.empty()) {
        thisRace = replayRaceJournal(read, lastGoodTable, lastGoodStart, clockMillis()).journal ==
                   JournalRelation::ThisRace;
        checkedText = lastGoodText;
        checkedChanges = webRace.changes;
    }
    return thisRace;
}

// The latest laps over every team, oldest first: the tails of the teams' lists merged.
std::vector<LapView> recentLaps(const RaceRecord& race) {
    std::vector<LapView> laps;
    int taken[MaxRecordedTeams] = {};
    while (laps.size() < RecentLapCount) {
        int best = -1;
        for (int i = 0; i < race.teamCount; i++) {
            int s = race.order[i];
            const RecordedTeam& t = race.teams[s];
            if (taken[s] >= t.lapCount - t.baseIndex) continue;  // the team's numbered list only
            if (best < 0 ||
                t.counted[t.lapCount - 1 - taken[s]].instantMillis >
                    race.teams[best].counted[race.teams[best].lapCount - 1 - taken[best]].instantMillis)
                best = s;
        }
        if (best < 0) break;
        const RecordedTeam& t = race.teams[best];
        int j = t.lapCount - 1 - taken[best]++;
        laps.push_back(LapView{t.counted[j].instantMillis, t.counted[j].mark, t.key, t.counted[j].number,
                               t.counted[j].lapTime});
    }
    return std::vector<LapView>(laps.rbegin(), laps.rend());
}

// The standings the replay passed through as it was followed, newest last:
// the board saves each of them just after its journal lines, so a file that
// is one of them lags the journal, and the journal is the race.
constexpr int PassedPointCount = 16;
struct PassedPoint {
    GroupTable table;
    int32_t startTime;
};
PassedPoint passedPoints[PassedPointCount];
int passedCount = 0;
int passedNext = 0;

// What the last whole reading found for the file's text ("" for none): asked
// once per text, and again only when the journal is read anew.
std::string checkedText;
bool checkedIsEdit = false;

bool sameStandings(const GroupTable& a, int32_t aStart, const GroupTable& b, int32_t bStart) {
    if (a.lastGroup != b.lastGroup || aStart != bStart) return false;
    for (int i = 0; i <= a.lastGroup; i++) {
        const Group& x = a.groups[i];
        const Group& y = b.groups[i];
        if (x.key != y.key || x.laps != y.laps || x.fastestLap != y.fastestLap || x.slowestLap != y.slowestLap ||
            x.lastLapMark != y.lastLapMark || std::strcmp(x.name, y.name) != 0)
            return false;
    }
    return true;
}

bool passedThrough(const GroupTable& table, int32_t startTime) {
    for (int i = 0; i < passedCount; i++)
        if (sameStandings(passedPoints[i].table, passedPoints[i].startTime, table, startTime)) return true;
    return false;
}

// Follows the journal and notes where the replay now stands. A journal read
// anew forgets every point and every reading.
FollowResult followAndNote() {
    FollowResult followed = followJournal(follower, webRace, JournalFileName, &lastGoodTable);
    if (followed == FollowResult::Restarted || followed == FollowResult::Missing || followed == FollowResult::Failed) {
        passedCount = 0;
        passedNext = 0;
        checkedText.clear();
    }
    if (followed == FollowResult::Grew || followed == FollowResult::Restarted) {
        PassedPoint& point = passedPoints[passedNext];
        raceStandings(webRace, point.table, point.startTime);
        passedNext = (passedNext + 1) % PassedPointCount;
        if (passedCount < PassedPointCount) passedCount++;
    }
    return followed;
}

// The race as the board would open it: the journal's replay, or, where the
// file is a hand edit the board has not taken over yet, the replay with the
// edit taken over. The replay is followed alone while the file is its
// picture now or at a point it passed (the board between a key's journal
// line and its save); only a file of neither kind is read against the whole
// journal, once for its text, to tell a hand edit from a file further behind.
const RaceRecord& shownRace() {
    static RaceRecord edited;
    if (standingsMatch(webRace, lastGoodTable, lastGoodStart)) return webRace;
    if (!checkedText.empty() && checkedText == lastGoodText) return checkedIsEdit ? edited : webRace;
    checkedText = lastGoodText;
    checkedIsEdit = false;
    if (passedThrough(lastGoodTable, lastGoodStart)) return webRace;
    RaceReading reading = replayTakingOverEdit(edited, lastGoodTable, lastGoodStart, clockMillis());
    checkedIsEdit = reading.journal == JournalRelation::ThisRace && reading.file == FileRelation::HandEdit;
    return checkedIsEdit ? edited : webRace;
}

// The teams, the laps and the start from the journal's replay (or from the
// file alone, where the journal is not this race's). Returns true when
// anything shown changed.
bool deriveState() {
    bool own = journalIsThisRace();
    std::vector<TeamView> teams;
    static GroupTable shown;
    int32_t startTime = lastGoodStart;
    const RaceRecord& race = shownRace();
    if (own && race.teamCount > 0) {
        raceStandings(race, shown, startTime);
    } else {
        shown = lastGoodTable;
    }
    // The replay's teams in its order are the standings' (raceStandings()).
    bool fromRace = own && race.teamCount > 0;
    std::vector<const char*> teamCategories;
    for (int i = 0; i <= shown.lastGroup; i++) {
        const Group& g = shown.groups[i];
        int32_t lastLap = -1;
        const char* category = fromRace ? race.teams[race.order[i]].category : "";
        teamCategories.push_back(category);
        int32_t adjust = fromRace ? race.teams[race.order[i]].adjustLaps : 0;
        bool withdrawn = fromRace && race.teams[race.order[i]].withdrawn;
        if (own) {
            for (int k = 0; k < race.teamCount; k++) {
                const RecordedTeam& t = race.teams[race.order[k]];
                if (t.key != g.key || std::strcmp(t.name, g.name) != 0 || t.lapCount <= t.baseIndex ||
                    t.laps != g.laps || t.lastLapMark != g.lastLapMark)
                    continue;
                lastLap = t.counted[t.lapCount - 1].lapTime;
                break;
            }
        }
        teams.push_back(TeamView{0, g.key, utf8FromCp437(g.name), g.laps, g.fastestLap, g.slowestLap, g.lastLapMark,
                                 lastLap, utf8FromCp437(category), 0, false, adjust, withdrawn,
                                 hasAverageLap(g) ? static_cast<int32_t>(averageLap(g)) : 0, hasAverageLap(g)});
    }
    assignPlaces(teams, teamCategories);
    std::string raceName = fromRace ? utf8FromCp437(race.raceName) : "";
    bool categories = false;
    for (const TeamView& team : teams) categories = categories || !team.category.empty();
    std::vector<LapView> laps = own ? recentLaps(race) : std::vector<LapView>{};
    bool haveStart = own && webRace.hasStart;
    int64_t startInstant = haveStart ? webRace.startInstantMillis : 0;
    if (haveStart) startRecordTimeOfDay = webRace.startTime;
    if (own && startTime != 0) liveState.startTime = startTime;
    bool changed = raceName != liveState.raceName || haveStart != liveState.haveStartInstant ||
                   startInstant != liveState.startInstantMillis || laps.size() != liveState.laps.size() ||
                   teams.size() != liveState.teams.size() ||
                   (!laps.empty() && (laps.back().instantMillis != liveState.laps.back().instantMillis ||
                                      laps.back().key != liveState.laps.back().key));
    liveState.haveStartInstant = haveStart;
    liveState.startInstantMillis = startInstant;
    // By the clock of the start just taken; a reload that takes the
    // finish's close with it is the close's news.
    markFinished(teams, clockNow());
    for (size_t i = 0; !changed && i < teams.size(); i++) {
        const TeamView& a = teams[i];
        const TeamView& b = liveState.teams[i];
        changed = a.key != b.key || a.name != b.name || a.laps != b.laps || a.fastestLap != b.fastestLap ||
                  a.slowestLap != b.slowestLap || a.lastLapMark != b.lastLapMark || a.lastLap != b.lastLap ||
                  a.category != b.category || a.finished != b.finished || a.adjustLaps != b.adjustLaps ||
                  a.withdrawn != b.withdrawn || a.averageLap != b.averageLap || a.hasAverage != b.hasAverage;
    }
    liveState.laps = std::move(laps);
    liveState.teams = std::move(teams);
    liveState.raceName = raceName;
    liveState.haveCategories = categories;
    return changed;
}

std::string keyHex(uint8_t key) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[key >> 4], digits[key & 15]};
}

Json secondsOrNull(int32_t value, bool present) { return present ? Json(value) : Json(nullptr); }

Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json averageOf(const TeamView& team) {
    if (!team.hasAverage) return nullptr;
    return team.averageLap;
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
    lastGoodStart = raceClock.startTime;
    if (changed) {
        // The journal first: the file is its picture, and the board appends before it saves.
        // A journal without a table took its teams from the file before: read it again with these.
        if (webRace.tableImplied) follower.open = false;
        followAndNote();
        lastGoodText = canonical;
        liveState.haveStandings = true;
        liveState.startTime = raceClock.startTime;
        deriveState();
        liveState.version++;
    }
    return changed;
}

bool setWatchProblem(const std::string& problem, bool lapsOnly) {
    if (problem.empty()) lapsOnly = false;
    if (problem == liveState.watchProblem && lapsOnly == liveState.watchLapsOnly) return false;
    liveState.watchProblem = problem;
    liveState.watchLapsOnly = lapsOnly;
    liveState.version++;
    return true;
}

bool shownStale() { return liveState.stale || (!liveState.watchProblem.empty() && !liveState.watchLapsOnly); }

bool lapsMissing() { return !liveState.watchProblem.empty() && liveState.watchLapsOnly; }

std::string staleReason() {
    if (liveState.watchProblem.empty()) return liveState.problem;
    if (!liveState.stale) return liveState.watchProblem;
    return liveState.watchProblem + "; " + liveState.problem;
}

bool reloadJournal() {
    FollowResult followed = followAndNote();
    liveState.journalPresent = followed != FollowResult::Missing && followed != FollowResult::Failed;
    liveState.journalBadLines = follower.badLines;
    if (followed == FollowResult::Unchanged) return false;
    bool changed = deriveState();
    if (changed) liveState.version++;
    return changed;
}

bool refreshFinished() {
    if (!markFinished(liveState.teams, clockNow())) return false;
    liveState.version++;
    return true;
}

ClockView clockNow() {
    ClockView view = {RacePhase::NoStandings, 0, RaceLength, 0};
    if (!liveState.haveStandings) return view;
    // Whether the clock runs from the journal's start record: once it does
    // not (a new race's file beside an old journal), the start is chosen
    // anew, as a lapboard-web started now would, even for the same time of day.
    static bool fromRecord = false;
    if (!liveState.haveStartInstant && fromRecord) raceClock.startChosen = false;
    fromRecord = liveState.haveStartInstant;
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
    view.raceSeconds = raceClock.raceSeconds;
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
    static ClockView cachedClock = {RacePhase::NoStandings, 0, 0, 0};
    if (cached && cachedVersion == liveState.version && cachedClock.phase == clock.phase &&
        cachedClock.elapsed == clock.elapsed)
        return cached;
    Json out;
    out["format"] = 1;
    out["id"] = liveState.version;
    out["state"] = phaseName(clock.phase);
    out["stale"] = shownStale();
    out["lapsMissing"] = lapsMissing();
    out["problem"] = shownStale() || lapsMissing() ? Json(staleReason()) : Json(nullptr);
    out["startTime"] = liveState.startTime;
    out["startInstant"] = liveState.haveStartInstant ? Json(instantText(liveState.startInstantMillis)) : Json(nullptr);
    out["elapsed"] = clock.elapsed;
    out["remaining"] = clock.remaining;
    out["raceLength"] = RaceLength;
    out["raceName"] = textOrNull(liveState.raceName);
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
        t["category"] = textOrNull(team.category);
        t["categoryPlace"] = team.categoryPlace > 0 ? Json(team.categoryPlace) : Json(nullptr);
        t["finished"] = team.finished;
        t["adjustLaps"] = team.adjustLaps;
        t["withdrawn"] = team.withdrawn;
        out["teams"].push_back(std::move(t));
    }
    out["recentLaps"] = Json::array();
    // A faulty journal's laps are not the race's: none rather than wrong ones.
    size_t shown = lapsMissing() ? 0 : liveState.laps.size() < 10 ? liveState.laps.size() : 10;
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
        t["category"] = textOrNull(team.category);
        out["teams"].push_back(std::move(t));
    }
    if (out["teams"].empty()) return "";
    out["laps"] = Json::array();
    if (journalIsThisRace()) {
        const RaceRecord& race = shownRace();
        std::vector<LapView> laps;
        for (int i = 0; i < race.teamCount; i++) {
            const RecordedTeam& t = race.teams[race.order[i]];
            if (t.key != key) continue;
            for (int j = t.baseIndex; j < t.lapCount; j++)  // the team's numbered list (race/)
                laps.push_back(LapView{t.counted[j].instantMillis, t.counted[j].mark, key, t.counted[j].number,
                                       t.counted[j].lapTime});
        }
        std::stable_sort(laps.begin(), laps.end(),
                         [](const LapView& a, const LapView& b) { return a.instantMillis < b.instantMillis; });
        for (const LapView& lap : laps) {
            Json l;
            l["instant"] = instantText(lap.instantMillis);
            l["raceSeconds"] = lap.raceSeconds;
            l["laps"] = lap.laps;
            l["lapTime"] = lap.lapTime;
            out["laps"].push_back(std::move(l));
        }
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
