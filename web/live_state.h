// What the live results show: the last good standings, the journal's laps,
// the race state, and their JSON.
//
// The standings come from race/'s loader and the laps from race/'s journal
// reader; nothing here writes a file. A standings file that does not load
// keeps the last good standings, marked stale with the loader's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class RacePhase { NoStandings, NotStarted, Countdown, Running, Over };

struct TeamView {
    int place;  // 1, 2, 3 in the standings order
    uint8_t key;
    std::string name;  // UTF-8
    int32_t laps;
    int32_t fastestLap;   // NoFastestLap while none
    int32_t slowestLap;   // 0 while none
    int32_t lastLapMark;  // 0 while none
    int32_t lastLap;      // the journal's latest lap time for the team; -1 when unknown
    std::string category;  // UTF-8, "" for none (the journal's table gives it)
    int categoryPlace;     // 1, 2, 3 among the teams of its category in the standings order; 0 for none or withdrawn
    bool finished;         // its last lap is in (race/finish_rule), by the clock of the latest refresh
    int32_t adjustLaps;    // the jury's penalty (below 0) and bonus laps, counted in `laps`
    bool withdrawn;        // withdrawn by the jury: kept in the results, its key counts nothing
    int32_t averageLap;    // averageLap() of race_state.h
    bool hasAverage;       // hasAverageLap(): false while the team has none
};

struct LapView {
    int64_t instantMillis;
    int32_t raceSeconds;
    uint8_t key;
    int32_t laps;     // the laps after it
    int32_t lapTime;
};

struct LiveState {
    bool haveStandings;      // a standings file has loaded at least once
    bool stale;              // the file on disk does not load now (or is gone)
    std::string problem;     // why, in the loader's words
    int32_t startTime;       // line 1's time of day, 0 while the race has not started
    bool haveStartInstant;   // the journal holds this race's start
    int64_t startInstantMillis;
    std::string raceName;    // UTF-8, "" for none (the journal's table gives it)
    bool haveCategories;     // some team has a category
    std::vector<TeamView> teams;  // in standings order
    std::vector<LapView> laps;    // the latest laps of this race still counted (at most 10), oldest first
    bool journalPresent;
    int journalBadLines;
    std::string watchProblem;  // why the race directory or its journal is not to be trusted now, or ""
    bool watchLapsOnly;        // the problem is the journal's: the standings still follow the file
    uint64_t version;        // grows with every change worth an event
};

extern LiveState liveState;

// Reloads "kavrol.dat" from the current directory. Returns true when what
// the page shows has changed (new standings, or stale marking on or off).
bool reloadStandings();

// Sets why the race directory or its journal is not to be trusted now (""
// when it is); `lapsOnly` when it is the journal's alone, which leaves the
// standings following the file and only the latest laps missing. Returns
// true when that changed.
bool setWatchProblem(const std::string& problem, bool lapsOnly = false);

// Whether the page is to be marked stale, whether only its latest laps are
// missing (then none are shown), and why either (the server's words, for its
// log and the JSON; spectators see a plain line instead).
bool shownStale();
bool lapsMissing();
std::string staleReason();

// Replays what was appended to "kavrol.log" since the last call (all of it
// when the file was replaced). Returns true when the laps or the start changed.
bool reloadJournal();

// The race clock now: the phase and the elapsed race seconds (negative in
// a countdown, holding at the race's length once it is over).
struct ClockView {
    RacePhase phase;
    int32_t elapsed;
    int32_t remaining;
    int32_t raceSeconds;  // real race seconds, not held at the end; 0 while not started
};
ClockView clockNow();

// Brings every team's `finished` up to the clock now. Returns true (and
// counts a change worth an event) when one of them changed: the finish
// closing changes them with no file touched.
bool refreshFinished();

// The standings as JSON (see the README for the fields), for the clock now.
// The same text is handed out until the standings or the clock second change.
std::shared_ptr<const std::string> standingsJson();

// One key's laps from the journal as JSON; empty when no team has the key.
std::string teamJson(uint8_t key);

// Code page 437 bytes as UTF-8.
std::string utf8FromCp437(const char* text);

// Seconds as m:ss (minutes unbounded); "" for a negative value.
std::string minutesSeconds(int32_t seconds);

// Race seconds as h:mm:ss, with "-" before a countdown.
std::string clockText(int32_t seconds);

// Text made safe inside HTML elements and attribute values.
std::string htmlEscaped(const std::string& text);
