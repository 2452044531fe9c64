// Benchmarks of the race bookkeeping: a 30-group load, the worst-case sort,
// a durable save with the flush cost apart from the formatting, a key to its
// durable record (journal line and save), the journal's replay at start-up,
// and the memory after 10,000 events.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "platform/platform_journal_file.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_record.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

void enterBenchDirectory() {
    static bool done = false;
    if (done) return;
    auto dir = std::filesystem::current_path() / "lapboard-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::string file = "36012%\n";
    for (int i = 0; i < 30; i++)
        file += std::string(1, static_cast<char>('a' + i % 26)) + "%Team number " + std::to_string(i) + "%" +
                std::to_string(i) + "%612%701%" + std::to_string(1980 + i) + "%\n";
    std::ofstream(StandingsFileName, std::ios::binary) << file;
    done = true;
}

void LoadThirtyGroups(benchmark::State& state) {
    enterBenchDirectory();
    for (auto _ : state) benchmark::DoNotOptimize(loadStandings());
}
BENCHMARK(LoadThirtyGroups);

void WorstCaseSort(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 30; i++) groupTable.groups[i].laps = i;  // ascending: 29 passes
        state.ResumeTiming();
        sortStandings();
    }
}
BENCHMARK(WorstCaseSort);

void FormatThirtyGroups(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    static char text[40000];
    for (auto _ : state) benchmark::DoNotOptimize(formatStandings(text, sizeof text));
}
BENCHMARK(FormatThirtyGroups);

void DurableSaveThirtyGroups(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    for (auto _ : state) benchmark::DoNotOptimize(saveStandings());
}
BENCHMARK(DurableSaveThirtyGroups)->Unit(benchmark::kMicrosecond);

// How a save grows with the number of groups (the rest of the table unused).
void DurableSaveByGroups(benchmark::State& state) {
    enterBenchDirectory();
    loadStandings();
    int keep = groupTable.lastGroup;
    groupTable.lastGroup = static_cast<int>(state.range(0)) - 1;
    for (auto _ : state) benchmark::DoNotOptimize(saveStandings());
    groupTable.lastGroup = keep;
}
BENCHMARK(DurableSaveByGroups)->Arg(1)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

// The bare cost the save is measured against: write, fsync and rename a
// 1 KB file, then fsync the directory.
void BareWriteSyncRename(benchmark::State& state) {
    enterBenchDirectory();
    std::string kilobyte(1024, 'x');
    fileRemove("bare.tmp");  // the create makes a new file only
    for (auto _ : state) {
        int f = fileCreate("bare.tmp");
        fileWriteAll(f, kilobyte.data(), static_cast<int>(kilobyte.size()));
        fileSync(f);
        fileClose(f);
        fileRename("bare.tmp", "bare.dat");
        syncDirectory();
    }
}
BENCHMARK(BareWriteSyncRename)->Unit(benchmark::kMicrosecond);

// A key of a group: its journal line appended and flushed, then the
// standings saved durably. Each key counts a lap (the group's mark is moved
// back out of the timing), so the full lap path is measured.
void KeyToDurableRecord(benchmark::State& state) {
    enterBenchDirectory();
    std::remove(JournalFileName);
    LoadResult loaded = loadStandings();
    openRaceJournal(loaded.startTimeTaken);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i <= groupTable.lastGroup; i++) groupTable.groups[i].lastLapMark = raceClock.raceSeconds - 100;
        state.ResumeTiming();
        benchmark::DoNotOptimize(handleRaceKey('c'));
    }
    closeRaceJournal();
}
BENCHMARK(KeyToDurableRecord)->Unit(benchmark::kMicrosecond);

// The bare commit a key is measured against: one journal line appended and
// fdatasync'ed, with the file opened and closed around it as the journal is.
const char BareLine[] = "2026-12-20T10:10:00.000Z\t600\tlap\t63\t1\t600\t3\n";

void appendBareLine() {
    int journal = journalFileOpenAppend("bare.log");
    journalFileAppend(journal, BareLine, static_cast<int>(sizeof BareLine - 1));
    journalFileClose(journal);
}

void BareAppendDataSync(benchmark::State& state) {
    enterBenchDirectory();
    fileRemove("bare.log");
    for (auto _ : state) appendBareLine();
}
BENCHMARK(BareAppendDataSync)->Unit(benchmark::kMicrosecond);

// The same line, then a 1 KB picture replaced as the save replaces
// kavrol.dat (new file, backup link, two renames), with the new file's fsync
// (`state.range(0)` 1) or without any flush (0): what a key would cost if the
// picture's flush went.
void BareAppendThenReplace(benchmark::State& state) {
    enterBenchDirectory();
    fileRemove("bare.log");
    std::string kilobyte(1024, 'x');
    int picture = fileCreate("bare.dat");
    fileWriteAll(picture, kilobyte.data(), static_cast<int>(kilobyte.size()));
    fileSync(picture);
    fileClose(picture);
    syncDirectory();
    for (auto _ : state) {
        appendBareLine();
        fileRemove("bare.~nw");
        fileRemove("bare.~bk");
        int f = fileCreate("bare.~nw");
        fileWriteAll(f, kilobyte.data(), static_cast<int>(kilobyte.size()));
        if (state.range(0) == 1) fileSync(f);
        fileClose(f);
        fileLinkOrCopy("bare.dat", "bare.~bk");
        fileRename("bare.~nw", "bare.dat");
        fileRename("bare.~bk", "bare.~dt");
    }
}
BENCHMARK(BareAppendThenReplace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A whole race's journal: 30 groups, 4,000 laps over 12 hours, a few
// corrections and guards; the standings file as it ends.
void writeWholeRace() {
    std::filesystem::create_directories("replay");
    std::filesystem::current_path("replay");
    int64_t start = clockMillis() - 13 * 3600 * 1000LL;
    int32_t startTime = localTimeOfDay(start);
    std::string journal;
    char line[MaxJournalLineLength];
    auto add = [&](JournalRecord record) {
        int n = formatJournalLine(record, line, sizeof line);
        journal.append(line, static_cast<size_t>(n));
    };
    // The prepared race: its table, then the start.
    JournalRecord table = {};
    table.instantMillis = start - 3600000;
    table.raceSeconds = -3600;
    table.event = JournalEvent::Table;
    table.key = JournalNoKey;
    table.count = 30;
    table.startTimeOfDay = startTime;
    add(table);
    std::string names[30];
    for (int g = 0; g < 30; g++) {
        names[g] = "Team " + std::to_string(g);
        JournalRecord team = table;
        team.event = JournalEvent::Team;
        team.key = static_cast<int16_t>(33 + g);
        team.team = static_cast<int16_t>(g + 1);
        team.fastestLap = NoFastestLap;
        team.name = names[g].c_str();
        add(team);
    }
    JournalRecord begin = table;
    begin.event = JournalEvent::Start;
    begin.startInstantMillis = start;
    begin.startHow = StartHow::Planned;
    add(begin);
    int32_t laps[30] = {}, marks[30] = {}, fastest[30], slowest[30] = {};
    for (int g = 0; g < 30; g++) fastest[g] = NoFastestLap;
    for (int n = 0; n < 4000; n++) {
        int g = n % 30;
        int32_t lapTime = 300 + (n * 7919) % 60;
        int32_t mark = marks[g] + lapTime;
        laps[g]++;
        marks[g] = mark;
        if (lapTime < fastest[g]) fastest[g] = lapTime;
        if (lapTime > slowest[g]) slowest[g] = lapTime;
        JournalRecord lap = {};
        lap.instantMillis = start + mark * 1000LL;
        lap.raceSeconds = mark;
        lap.event = JournalEvent::Lap;
        lap.key = static_cast<int16_t>(33 + g);
        lap.laps = laps[g];
        lap.lapTime = lapTime;
        lap.team = static_cast<int16_t>(g + 1);
        add(lap);
        if (n % 500 == 7) {
            JournalRecord guard = lap;
            guard.event = JournalEvent::Guard;
            guard.sinceLastLap = 3;
            add(guard);
        }
    }
    std::ofstream(JournalFileName, std::ios::binary) << journal;
    // The standings as the board saves them: by laps, then by who reached them first.
    int order[30];
    for (int g = 0; g < 30; g++) order[g] = g;
    std::sort(order, order + 30, [&](int a, int b) {
        return laps[a] != laps[b] ? laps[a] > laps[b] : marks[a] != marks[b] ? marks[a] < marks[b] : a < b;
    });
    std::string file = std::to_string(startTime) + "%\n";
    for (int g : order)
        file += std::string(1, static_cast<char>(33 + g)) + "%" + names[g] + "%" + std::to_string(laps[g]) + "%" +
                std::to_string(fastest[g]) + "%" + std::to_string(slowest[g]) + "%" + std::to_string(marks[g]) +
                "%\n";
    std::ofstream(StandingsFileName, std::ios::binary) << file;
}

// The start-up's part for the journal: find the start, replay every lap
// into the history, check it against the table, and append `open`.
void ReplayWholeRaceAtStartUp(benchmark::State& state) {
    enterBenchDirectory();
    writeWholeRace();
    LoadResult loaded = loadStandings();
    int kept = 0;
    JournalOpening opening = {};
    for (auto _ : state) {
        opening = openRaceJournal(loaded.startTimeTaken);
        kept = liveRace.teams[liveRace.order[0]].lapCount;
    }
    state.counters["laps_of_the_leader"] = kept;
    // The file is the journal's picture: nothing restored, nothing taken over.
    state.counters["file_is_current"] = opening.file == FileRelation::Current ? 1 : 0;
    closeRaceJournal();
    std::filesystem::current_path("..");
}
BENCHMARK(ReplayWholeRaceAtStartUp)->Unit(benchmark::kMillisecond);

long peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// Memory stays flat: the peak resident size after 10,000 keys (laps,
// guards and corrections) against before them.
void PeakMemoryAfterTenThousandEvents(benchmark::State& state) {
    enterBenchDirectory();
    std::remove(JournalFileName);
    LoadResult loaded = loadStandings();
    openRaceJournal(loaded.startTimeTaken);
    long before = peakResidentKib();
    for (auto _ : state) {
        for (int n = 0; n < 10000; n++) {
            int g = n % 30;
            if (n % 3 == 0) groupTable.groups[g].lastLapMark = raceClock.raceSeconds - 100;
            handleRaceKey(n % 17 == 0 ? '-' : static_cast<uint8_t>('a' + g % 26));
        }
    }
    state.counters["peak_rss_kib_before"] = static_cast<double>(before);
    state.counters["peak_rss_kib_after"] = static_cast<double>(peakResidentKib());
    closeRaceJournal();
}
BENCHMARK(PeakMemoryAfterTenThousandEvents)->Iterations(1)->Unit(benchmark::kMillisecond);

// lapboard-web follows the journal: after one more line, the cost of taking
// it in, against a whole reading of the same journal (140,000 lines: 30
// teams at one lap per 10 seconds for 13 hours).
void writeLongJournal() {
    std::string journal;
    char line[MaxJournalLineLength];
    JournalRecord record = {};
    record.instantMillis = 1798398000000;
    record.event = JournalEvent::Table;
    record.key = JournalNoKey;
    record.count = 0;
    journal.append(line, static_cast<size_t>(formatJournalLine(record, line, sizeof line)));
    record.event = JournalEvent::Start;
    record.startInstantMillis = record.instantMillis;
    journal.append(line, static_cast<size_t>(formatJournalLine(record, line, sizeof line)));
    record.event = JournalEvent::Guard;
    record.key = 'a';
    for (int n = 0; n < 140000; n++) {
        record.instantMillis += 333;
        journal.append(line, static_cast<size_t>(formatJournalLine(record, line, sizeof line)));
    }
    std::ofstream(JournalFileName, std::ios::binary) << journal;
}

void appendOneLine(int64_t instant) {
    JournalRecord record = {};
    record.instantMillis = instant;
    record.event = JournalEvent::Guard;
    record.key = 'a';
    char line[MaxJournalLineLength];
    std::ofstream(JournalFileName, std::ios::binary | std::ios::app)
        .write(line, formatJournalLine(record, line, sizeof line));
}

RaceRecord followed;

void FollowJournalOneNewLineOf140000(benchmark::State& state) {
    enterBenchDirectory();
    writeLongJournal();
    static JournalFollower follower;
    followJournal(follower, followed, JournalFileName, nullptr);
    int64_t instant = 1798500000000;
    for (auto _ : state) {
        state.PauseTiming();
        appendOneLine(instant += 1000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(followJournal(follower, followed, JournalFileName, nullptr));
    }
}
BENCHMARK(FollowJournalOneNewLineOf140000)->Unit(benchmark::kMicrosecond);

void ReadWholeJournalOf140000(benchmark::State& state) {
    enterBenchDirectory();
    writeLongJournal();
    for (auto _ : state) {
        static JournalFollower fresh;
        fresh = JournalFollower{};
        benchmark::DoNotOptimize(followJournal(fresh, followed, JournalFileName, nullptr));
    }
}
BENCHMARK(ReadWholeJournalOf140000)->Unit(benchmark::kMillisecond);

// A whole race counted at three places, and its jury: each lap pressed on
// the board's keyboard and by two counting stations (a lap and two dups), a
// decision every 20 laps of every kind, one in five a revocation (and
// revocations of revocations). `scale` 1 is 4,000 laps, 8,000 dups and 200
// decisions, about 12,000 records; 10 is ten times the laps in one race
// (30 teams at about 33 s a lap); 100 is ten of those races one after
// another in one journal (each begun by a start of its own, as journals of
// earlier versions held several races), since one race cannot hold a
// hundred times the laps. The standings file is the replay's picture.
void writeRaceWithStationsAndJury(int scale) {
    std::string folder = "replay-stations-" + std::to_string(scale);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    int races = scale > 10 ? scale / 10 : 1;
    int lapsARace = 4000 * (scale > 10 ? 10 : scale);
    int32_t lapBase = scale == 1 ? 300 : 30;
    int64_t last = clockMillis() - 13 * 3600 * 1000LL;
    std::string journal;
    char line[MaxJournalLineLength];
    auto add = [&](const JournalRecord& record) {
        int n = formatJournalLine(record, line, sizeof line);
        if (n > 0) journal.append(line, static_cast<size_t>(n));
    };
    std::string names[30];
    for (int g = 0; g < 30; g++) names[g] = "Team " + std::to_string(g);
    uint32_t seqs[2] = {};
    const char* stations[2] = {"Noord", "Zuid"};
    static const char* const Renamed[] = {"Rood", "Wit", "Blauw"};
    int decision = 0, lastRevoke = 0;
    for (int r = 0; r < races; r++) {
        int64_t start = last - static_cast<int64_t>(races - 1 - r) * 14 * 3600 * 1000LL;
        int32_t startTime = localTimeOfDay(start);
        JournalRecord table = {};
        table.instantMillis = start - 3600000;
        table.raceSeconds = -3600;
        table.event = JournalEvent::Table;
        table.key = JournalNoKey;
        table.count = 30;
        table.startTimeOfDay = startTime;
        add(table);
        for (int g = 0; g < 30; g++) {
            JournalRecord team = table;
            team.event = JournalEvent::Team;
            team.key = static_cast<int16_t>(33 + g);
            team.team = static_cast<int16_t>(g + 1);
            team.fastestLap = NoFastestLap;
            team.name = names[g].c_str();
            add(team);
        }
        JournalRecord begin = table;
        begin.event = JournalEvent::Start;
        begin.startInstantMillis = start;
        begin.startHow = StartHow::Planned;
        add(begin);
        int32_t marks[30] = {};
        int32_t laps[30] = {};
        for (int n = 0; n < lapsARace; n++) {
            int g = n % 30;
            int32_t lapTime = lapBase + (n * 7919) % (lapBase / 5);
            marks[g] += lapTime;
            laps[g]++;
            int64_t instant = start + marks[g] * 1000LL;
            JournalRecord lap = {};
            lap.instantMillis = instant;
            lap.raceSeconds = marks[g];
            lap.event = JournalEvent::Lap;
            lap.key = static_cast<int16_t>(33 + g);
            lap.laps = laps[g];
            lap.lapTime = lapTime;
            lap.team = static_cast<int16_t>(g + 1);
            add(lap);
            for (int s = 0; s < 2; s++) {
                JournalRecord dup = {};
                dup.instantMillis = instant + 300 + 400 * s;
                dup.raceSeconds = marks[g];
                dup.event = JournalEvent::Dup;
                dup.key = lap.key;
                dup.team = lap.team;
                dup.lapInstantMillis = instant;
                std::snprintf(dup.station, sizeof dup.station, "%s", stations[s]);
                dup.run = 0x1000 + static_cast<uint64_t>(s);
                dup.seq = ++seqs[s];
                add(dup);
            }
            if (n % 20 != 19) continue;
            JournalRecord d = {};
            d.instantMillis = instant + 2000;
            d.raceSeconds = marks[g] + 2;
            d.event = JournalEvent::Jury;
            d.key = JournalNoKey;
            d.count = ++decision;
            d.by = "jury";
            d.team = lap.team;
            switch (decision % 10) {
                case 0: d.juryKind = JuryKind::Adjust; d.laps = -1; break;
                case 1: d.juryKind = JuryKind::Adjust; d.laps = 2; break;
                case 2: d.juryKind = JuryKind::AddLap; d.lapInstantMillis = instant - lapTime * 500LL; break;
                case 3: d.juryKind = JuryKind::RemoveLap; d.lapInstantMillis = instant; break;
                case 4: d.juryKind = JuryKind::Rename; d.name = Renamed[decision % 3]; break;
                case 5: d.juryKind = JuryKind::Revoke; d.revokes = decision - 2; lastRevoke = decision; break;
                case 6:
                    d.juryKind = JuryKind::MoveLap;
                    d.lapInstantMillis = instant;
                    d.toTeam = static_cast<int16_t>((g + 1) % 30 + 1);
                    break;
                case 7: d.juryKind = JuryKind::Adjust; d.laps = 1; break;
                case 8: d.juryKind = JuryKind::Revoke; d.revokes = lastRevoke; break;
                default: d.juryKind = JuryKind::Revoke; d.revokes = decision - 8; break;
            }
            add(d);
        }
    }
    std::ofstream(JournalFileName, std::ios::binary) << journal;
    // The standings file as the board saves it: the journal's replay.
    static RaceRecord replayed;
    replayJournalText(replayed, journal.data(), static_cast<long long>(journal.size()), nullptr, nullptr);
    int32_t shownStart;
    raceStandings(replayed, groupTable, shownStart);
    raceClock.startTime = shownStart;
    saveStandings();
}

// The start-up's part for the journal of a race counted at three places,
// with its jury: read the journal, settle the revocations, replay every
// record, check it against the table, append `open`. `state.range(0)`: the
// race's size, as for writeRaceWithStationsAndJury().
void ReplayRaceWithStationsAndJuryAtStartUp(benchmark::State& state) {
    enterBenchDirectory();
    writeRaceWithStationsAndJury(static_cast<int>(state.range(0)));
    LoadResult loaded = loadStandings();
    JournalOpening opening = {};
    for (auto _ : state) opening = openRaceJournal(loaded.startTimeTaken);
    state.counters["records"] = opening.records;
    state.counters["file_is_current"] = opening.file == FileRelation::Current ? 1 : 0;
    closeRaceJournal();
    std::filesystem::current_path("..");
}
// Registered last: its journals would raise the peak memory measured above.
BENCHMARK(ReplayRaceWithStationsAndJuryAtStartUp)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
