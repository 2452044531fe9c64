// Presses of counting stations merged with the keyboard's keys: duplicates,
// the guard per source, late presses, resends, the undo rules per source,
// refused requests, the journal's source fields, and after every press the
// replay of the journal (read whole and followed) equal to the live race.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/file_faults.h"
#include "platform/fake/journal_faults.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/race_on_disk.h"
#include "tests/test_directory.h"

namespace {

// Tests that drive presses into the live race through its own handlers, with a faked clock and
// files in a test directory. The fixture's helpers set the clock, build a press and hand it to
// handleRaceKey or handleStationPress; the tests then read liveRace, groupTable and the two files
// on disk. After presses, expectReplayIsLive rebuilds the race from the journal in two ways and
// compares the results as text made by describe. The plain line tests at the end need no race:
// they parse single journal lines and format them back. A new race within one test needs the old
// journal closed and both seqs and follower reset.
const char* const TwoTeams = "36000%\na%Alfa%0%99999%0%0%\nb%Bravo%0%99999%0%0%\n";
// Runs appear in the journal as 16 lowercase hex digits. The leading zero of this one shows that
// the padding is kept, and RunOfZaal has its top bit set, so handling a run as a signed number
// would show in the text.
constexpr uint64_t RunOfJury = 0x0123456789abcdefULL;
constexpr uint64_t RunOfZaal = 0xfedcba9876543210ULL;

// One race as text: its sources, runs, and each team with its counted laps
// (instant, mark, number, time, source, presses); journal lines left out,
// since the board applies its own records without them.
std::string describe(const RaceRecord& race) {
    // Two races count as equal when these texts are equal, so a field left out here is a
    // difference that the replay checks cannot see. The source names are listed by index, which
    // ties the bare numbers in the laps below to names.
    std::string text = "sources:";
    for (int i = 0; i < race.sourceCount; i++) text += std::string(" ") + pressSourceName(race, i);
    text += "\nruns:";
    for (int i = 0; i < race.runCount; i++)
        text += " " + std::string(race.runs[i].station) + "/" + std::to_string(race.runs[i].run) + "/" +
                std::to_string(race.runs[i].highestSeq);
    text += "\n";
    for (int i = 0; i < race.teamCount; i++) {
        // Teams are visited through race.order, so two races with the same laps but a different
        // ranking give different texts.
        const RecordedTeam& t = race.teams[race.order[i]];
        text += t.name + (" " + std::to_string(t.laps) + " " + std::to_string(t.fastestLap) + " " +
                          std::to_string(t.slowestLap) + " " + std::to_string(t.lastLapMark) + ":");
        for (int j = 0; j < t.lapCount; j++) {
            // Instants are written relative to Start in milliseconds while mark is in whole
            // seconds, so a difference of less than a second still shows. pressedBy is a bit mask
            // over source indexes, printed as a plain number.
            const RecordedLap& lap = t.counted[j];
            text += " " + std::to_string(lap.instantMillis - Start) + "/" + std::to_string(lap.mark) + "/" +
                    std::to_string(lap.number) + "/" + std::to_string(lap.lapTime) + "/" +
                    std::to_string(lap.source) + "/" + std::to_string(lap.pressedBy);
        }
        text += "\n";
    }
    return text;
}

// A press in a table of cases: "" is the keyboard (at `at`, as it is
// handled); a station's press was made at `at` and arrives at `arrive`
// (0: at once). Race seconds.
struct Step {
    const char* source;
    int at;
    // Used for station presses only: step ignores it for the keyboard, whose press is timed by the
    // clock when it is handled.
    int arrive;
    bool undo;
    KeyKind expect;
};

struct StationPressTest : RaceOnDisk {
    // Last seq handed out per station name and run together, so the same name under another run
    // starts again at 1. A test that passes its own seq, or builds a StationPress itself, does not
    // move this counter.
    std::map<std::string, uint32_t> seqs;
    // Static, so these three outlive a single test. The follower carries its state from one call
    // to the next, which is why SetUp and each loop that starts a new race give it a fresh value.
    static JournalFollower follower;
    static RaceRecord replayed;
    static RaceRecord followed;

    void SetUp() override {
        RaceOnDisk::SetUp();
        follower = JournalFollower{};
    }
    // Moves the clock to the press, since a key carries no time of its own. An undo is two keys,
    // '-' and then the team's key, and only the outcome of the second is returned.
    KeyOutcome key(int second, uint8_t k, bool undo = false) {
        fakeClockMillis = Start + second * 1000LL;
        if (undo) handleRaceKey('-');
        return handleRaceKey(k);
    }
    // A run or seq of 0 means "choose one": Zaal gets RunOfZaal, any other name RunOfJury, and the
    // seq is the next for that name and run. A press that must really carry seq 0 therefore has to
    // be built by hand.
    KeyOutcome station(const char* name, int at, int arrive, uint8_t k, bool undo = false, uint64_t run = 0,
                       uint32_t seq = 0) {
        if (run == 0) run = std::string(name) == "Zaal" ? RunOfZaal : RunOfJury;
        if (seq == 0) seq = ++seqs[std::string(name) + std::to_string(run)];
        // The clock stands at the later of press and arrival: made at 600 and arriving at 605 is
        // handled at 605 with instant 600. With arrive left at 0, a press at 600 is handled at
        // 600, but one at -5 is handled at 0, the start itself.
        fakeClockMillis = Start + (arrive > at ? arrive : at) * 1000LL;
        StationPress press = {name, run, seq, k, undo, Start + at * 1000LL};
        return handleStationPress(press);
    }
    KeyOutcome step(const Step& s, uint8_t k = 'a') {
        return s.source[0] == '\0' ? key(s.at, k, s.undo) : station(s.source, s.at, s.arrive, k, s.undo);
    }
    // Team `k`'s laps as "instant/time/source+others" by race seconds.
    std::string laps(uint8_t k = 'a') {
        // The first team with key k. Where two teams share a key, the laps of the second are not
        // looked at here.
        const RecordedTeam& t = liveRace.teams[teamSlotOf(liveRace, 0, k)];
        std::string text;
        for (int j = t.baseIndex; j < t.lapCount; j++) {
            const RecordedLap& lap = t.counted[j];
            if (!text.empty()) text += " ";
            // Marks are whole seconds, so a lap at 1199.5 after one at 600 reads 1199/599. The
            // name after the time is the source that the lap now counts for, which can change when
            // an earlier press arrives or a press is withdrawn.
            text += std::to_string(lap.mark) + "/" + std::to_string(lap.lapTime) + "/" +
                    pressSourceName(liveRace, static_cast<int>(lap.source));
            // The other pressers follow in order of source index, not of pressing. The keyboard,
            // "bord", comes before the stations: a lap pressed by Jury, then Zaal, then the
            // keyboard reads Jury+bord+Zaal.
            for (int s = 0; s < MaxPressSources; s++)
                if (s != static_cast<int>(lap.source) && ((lap.pressedBy >> s) & 1u))
                    text += std::string("+") + pressSourceName(liveRace, s);
        }
        return text;
    }
    // The journal read whole, and followed as it grows, give the live race.
    void expectReplayIsLive(const std::string& what) {
        // The journal is replayed from its beginning on each call, while followJournal below
        // continues with the same follower, so calling this after each press also tests reading a
        // journal that has just grown. Both must match the live race, ranking and highest seqs
        // included. The zero bad lines show that what the handlers wrote can be parsed.
        RaceReading reading = replayRaceJournal(replayed, groupTable, raceClock.startTime, fakeClockMillis);
        EXPECT_EQ(reading.journal, JournalRelation::ThisRace) << what;
        EXPECT_EQ(reading.file, FileRelation::Current) << what;
        EXPECT_EQ(reading.badLines, 0) << what;
        EXPECT_EQ(describe(replayed), describe(liveRace)) << what << ": replayRaceJournal";
        followJournal(follower, followed, JournalFileName, nullptr);
        EXPECT_EQ(describe(followed), describe(liveRace)) << what << ": followJournal";
    }
};

JournalFollower StationPressTest::follower;
RaceRecord StationPressTest::replayed;
RaceRecord StationPressTest::followed;

struct MergeCase {
    const char* what;
    std::vector<Step> steps;
    // Alfa's laps after the last step, in the form that laps() gives.
    const char* laps;
    // Expected values of the first row of groupTable. Bravo never laps in these cases, so that row
    // is Alfa's; without laps it holds NoFastestLap and 0.
    int32_t fastest, slowest;
};

TEST_F(StationPressTest, PressesOfSeveralSourcesMergeByTheGuard) {
    // A press within 10 s of a lap is a Duplicate from a source that has not pressed it yet and a
    // Guard from one that has. An earlier duplicate moves the lap: with laps at 600 and 1200, a
    // press at 597 makes the times 597 and 1200 - 597 = 603. After the end one lap still counts,
    // at 43205; a press at 43300 is refused, yet one made at 43100 and arriving later counts,
    // leaving 43205 - 43100 = 105 for the last lap. In the case with nine stations, P8's lap shows
    // under S7, whose place it shares.
    const MergeCase cases[] = {
        {"two stations press one lap: the first counts, the second is a duplicate",
         {{"Jury", 600, 0, false, KeyKind::Lap}, {"Zaal", 602, 0, false, KeyKind::Duplicate}},
         "600/600/Jury+Zaal", 600, 600},
        {"the earlier press arrives second: it times the lap",
         {{"Zaal", 602, 0, false, KeyKind::Lap}, {"Jury", 600, 605, false, KeyKind::Duplicate}},
         "600/600/Jury+Zaal", 600, 600},
        {"an earlier duplicate times the lap and the lap after it anew",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"Jury", 1200, 0, false, KeyKind::Lap},
          {"Zaal", 597, 1250, false, KeyKind::Duplicate}},
         "597/597/Zaal+Jury 1200/603/Jury", 597, 603},
        {"the same station twice: the guard",
         {{"Jury", 600, 0, false, KeyKind::Lap}, {"Jury", 605, 0, false, KeyKind::Guard}}, "600/600/Jury", 600, 600},
        {"the keyboard within the guard of a station's lap: a duplicate; its second key a guard",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"", 603, 0, false, KeyKind::Duplicate},
          {"", 606, 0, false, KeyKind::Guard},
          {"Jury", 607, 0, false, KeyKind::Guard}},
         "600/600/Jury+bord", 600, 600},
        {"a station within the guard of the keyboard's lap",
         {{"", 600, 0, false, KeyKind::Lap}, {"Jury", 598, 601, false, KeyKind::Duplicate}},
         "598/598/Jury+bord", 598, 598},
        {"a late press counts before later laps, and the next lap's time follows",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"Jury", 1800, 0, false, KeyKind::Lap},
          {"Zaal", 1200, 1900, false, KeyKind::Lap},
          {"Jury", 2400, 0, false, KeyKind::Lap}},
         "600/600/Jury 1200/600/Zaal 1800/600/Jury 2400/600/Jury", 600, 600},
        {"a press within the guard after the start, and one before it",
         {{"Jury", 5, 0, false, KeyKind::Guard}, {"Zaal", -5, 0, false, KeyKind::NotStarted}}, "", NoFastestLap, 0},
        {"a station's undo of its own lap takes it back",
         {{"Jury", 600, 0, false, KeyKind::Lap}, {"Jury", 610, 0, true, KeyKind::Undo}}, "", NoFastestLap, 0},
        {"an undo of a lap another station pressed too withdraws only the press",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"Zaal", 602, 0, false, KeyKind::Duplicate},
          {"Jury", 610, 0, true, KeyKind::PressWithdrawn},
          {"Zaal", 611, 0, true, KeyKind::Undo}},
         "", NoFastestLap, 0},
        {"the confirming station withdraws its own press",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"Zaal", 602, 0, false, KeyKind::Duplicate},
          {"Zaal", 610, 0, true, KeyKind::PressWithdrawn},
          {"Zaal", 611, 0, true, KeyKind::NothingToUndo}},
         "600/600/Jury", 600, 600},
        {"the withdrawn first press leaves the lap at its instant, its source the other",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"Zaal", 603, 0, false, KeyKind::Duplicate},
          {"Jury", 610, 0, true, KeyKind::PressWithdrawn}},
         "600/600/Zaal", 600, 600},
        {"an undo of another station's lap takes nothing back",
         {{"Jury", 600, 0, false, KeyKind::Lap},
          {"Zaal", 610, 0, true, KeyKind::NothingToUndo},
          {"", 611, 0, true, KeyKind::NothingToUndo}},
         "600/600/Jury", 600, 600},
        {"the keyboard's correction of a lap a station confirmed",
         {{"", 600, 0, false, KeyKind::Lap},
          {"Jury", 601, 0, false, KeyKind::Duplicate},
          {"", 605, 0, true, KeyKind::PressWithdrawn},
          {"", 606, 0, true, KeyKind::NothingToUndo}},
         "600/600/Jury", 600, 600},
        {"places beyond the marks the race tells apart share the last: none of them takes back another's lap",
         {{"S1", 600, 0, false, KeyKind::Lap},
          {"S2", 601, 0, false, KeyKind::Duplicate},
          {"S3", 602, 0, false, KeyKind::Duplicate},
          {"S4", 603, 0, false, KeyKind::Duplicate},
          {"S5", 604, 0, false, KeyKind::Duplicate},
          {"S6", 605, 0, false, KeyKind::Duplicate},
          {"S7", 606, 0, false, KeyKind::Duplicate},
          {"P8", 1200, 0, false, KeyKind::Lap},
          {"S7", 1210, 0, true, KeyKind::NothingToUndo},
          {"P9", 1211, 0, true, KeyKind::NothingToUndo},
          {"S1", 1212, 0, true, KeyKind::NothingToUndo}},
         "600/600/S1+S2+S3+S4+S5+S6+S7 1200/600/S7", 600, 600},
        {"after the end: a duplicate of the last lap, then the finish refuses",
         {{"Jury", 43205, 0, false, KeyKind::Lap},
          {"Zaal", 43207, 0, false, KeyKind::Duplicate},
          {"Jury", 43300, 0, false, KeyKind::Finished},
          {"Zaal", 43100, 43310, false, KeyKind::Lap}},
         "43100/43100/Zaal 43205/105/Jury+Zaal", 105, 43100},
    };
    for (const MergeCase& c : cases) {
        TestDirectory scratch;  // each case in a race of its own
        // The journal is new, so the seqs start at 1 again and the follower may not keep anything
        // of the previous case's file.
        seqs.clear();
        follower = JournalFollower{};
        startUp(TwoTeams);
        int n = 0;
        for (const Step& s : c.steps) {
            // Steps build on each other, and the outcome of each is checked at once, since the
            // final laps alone would not tell a Guard from a NothingToUndo.
            KeyOutcome outcome = step(s);
            std::string what = std::string(c.what) + ", press " + std::to_string(++n);
            EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(s.expect)) << what;
            // Holds for refusals too: Guard, NotStarted, Finished and NothingToUndo presses are
            // journalled like laps. That is what lets the replay know their seqs, which describe
            // compares.
            EXPECT_TRUE(outcome.journalled) << what;
            EXPECT_FALSE(outcome.alreadyCounted) << what;
            expectReplayIsLive(what);
        }
        EXPECT_EQ(laps(), c.laps) << c.what;
        EXPECT_EQ(groupTable.groups[0].fastestLap, c.fastest) << c.what;
        EXPECT_EQ(groupTable.groups[0].slowestLap, c.slowest) << c.what;
        // The journal is closed while this case's directory still exists; scratch ends with the
        // iteration, and the next startUp opens a journal in another directory.
        closeRaceJournal();
    }
}

// Another station's press that arrives late, in milliseconds from Jury's
// lap at 1200.000: within 10 s it is that lap, pressed again (and, earlier,
// times it); 10.000 s off it is a lap of its own.
TEST_F(StationPressTest, ALatePressTenSecondsFromAnotherStationsLapIsALapOfItsOwn) {
    const struct {
        // Both sides of the limit: 10000 ms off is a lap of its own, 9999 ms is not. At -9999 the
        // press is at 1190.001, whose mark is also 1190, so the first two cases differ in whether
        // a lap at 1200 remains, not in the mark 1190.
        int64_t offsetMillis;
        KeyKind kind;
        const char* laps;
        const char* alfa;  // Alfa's line in kavrol.dat
    } cases[] = {
        {-10000, KeyKind::Lap, "600/600/Jury 1190/590/Zaal 1200/10/Jury", "a%Alfa%3%10%600%1200%"},
        {-9999, KeyKind::Duplicate, "600/600/Jury 1190/590/Zaal+Jury", "a%Alfa%2%590%600%1190%"},
        {9999, KeyKind::Duplicate, "600/600/Jury 1200/600/Jury+Zaal", "a%Alfa%2%600%600%1200%"},
        {10000, KeyKind::Lap, "600/600/Jury 1200/600/Jury 1210/10/Zaal", "a%Alfa%3%10%600%1210%"},
    };
    for (const auto& c : cases) {
        std::string what = std::to_string(c.offsetMillis) + " ms from Jury's lap";
        TestDirectory scratch;
        seqs.clear();
        follower = JournalFollower{};
        startUp(TwoTeams);
        station("Jury", 600, 0, 'a');
        station("Jury", 1200, 0, 'a');
        // Later than the latest press in the table, 1210, so that each of them arrives after it
        // was made.
        fakeClockMillis = Start + 1250 * 1000LL;
        // Built by hand because station() takes whole seconds. Seq 1 is free, as Zaal has not
        // pressed in this race.
        StationPress late = {"Zaal", RunOfZaal, 1, 'a', false, Start + 1200 * 1000LL + c.offsetMillis};
        KeyOutcome outcome = handleStationPress(late);
        EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(c.kind)) << what;
        EXPECT_EQ(laps(), c.laps) << what;
        // The whole standings file is compared, which also shows that Bravo's line is untouched.
        // Alfa's fields after the name are laps, fastest, slowest and last mark: laps of 600, 590
        // and 10 s give 3, 10, 600 and 1200.
        EXPECT_EQ(readFileBytes(StandingsFileName), "36000%\n" + std::string(c.alfa) + "\nb%Bravo%0%99999%0%0%\n")
            << what;
        expectReplayIsLive(what);
        closeRaceJournal();
    }
}

TEST_F(StationPressTest, ADuplicateTellsWhoCountedAndHowMuchLaterAndMayReorder) {
    startUp(TwoTeams);
    station("Jury", 600, 0, 'a');
    KeyOutcome later = station("Zaal", 602, 0, 'a');
    EXPECT_STREQ(later.rows[0].duplicateOf, "Jury");
    // The press minus the instant of the lap it repeats: 602 - 600 s. It is negative when the
    // press came before the lap, as with the -500 below.
    EXPECT_EQ(later.rows[0].duplicateMillis, 2000);
    KeyOutcome keyboard = key(601, 'a');
    EXPECT_STREQ(keyboard.rows[0].duplicateOf, "Jury");
    EXPECT_EQ(keyboard.rows[0].duplicateMillis, 1000);
    station("Jury", 1200, 0, 'a');
    fakeClockMillis = Start + 1205 * 1000LL;
    // Half a second before Jury's lap at 1200, which station() cannot express. Zaal used seq 1 for
    // the press at 602, so this is 2.
    StationPress first = {"Zaal", RunOfZaal, 2, 'a', false, Start + 1199500};
    KeyOutcome retimed = handleStationPress(first);
    // Keeps the helper in step with the press built by hand. Without it the next station("Zaal",
    // ...) would send seq 2 again and be answered as a resend instead of as a Guard.
    seqs["Zaal" + std::to_string(RunOfZaal)] = 2;
    EXPECT_EQ(retimed.kind, KeyKind::Duplicate);
    EXPECT_STREQ(retimed.rows[0].duplicateOf, "Jury");
    // Measured against the instant that the lap had before this press moved it: 1199500 - 1200000.
    // Against the new instant it would be 0.
    EXPECT_EQ(retimed.rows[0].duplicateMillis, -500);
    EXPECT_EQ(laps(), "600/600/Jury+bord+Zaal 1199/599/Zaal+Jury");
    // Bravo reaches two laps at 1198, before Alfa's 1199.5: ahead, until a
    // press at 1195 times Alfa's second lap anew.
    station("Jury", 610, 1210, 'b');
    // Arrives at 1210 but was made at 1198, and the ranking goes by when the second lap was made,
    // so Bravo passes Alfa's 1199.5.
    station("Jury", 1198, 1210, 'b');
    EXPECT_STREQ(groupTable.groups[0].name, "Bravo");
    // A source has one press per lap. Zaal's second one does not move the lap, although it is
    // earlier than the first, so Bravo stays ahead.
    EXPECT_EQ(station("Zaal", 1195, 1220, 'a').kind, KeyKind::Guard) << "Zaal pressed that lap already";
    // Hal has not pressed this lap, so the same instant now counts as a duplicate and moves the
    // lap from 1199.5 to 1195, which is before Bravo's 1198. The helper gives Hal the same run as
    // Jury; the name keeps the two apart.
    KeyOutcome dup = station("Hal", 1195, 1220, 'a');
    EXPECT_EQ(dup.kind, KeyKind::Duplicate);
    // The place is the one after the new ranking, counted from 0.
    EXPECT_EQ(dup.rows[0].place, 0);
    EXPECT_STREQ(groupTable.groups[0].name, "Alfa") << "Alfa reached two laps first, at 1195";
    EXPECT_EQ(laps(), "600/600/Jury+bord+Zaal 1195/595/Hal+Jury+Zaal");
    expectReplayIsLive("after the order changed");
}

TEST_F(StationPressTest, AResendOfAJournalledSeqAddsNothing) {
    startUp(TwoTeams);
    EXPECT_EQ(station("Jury", 600, 0, 'a', false, RunOfJury, 1).kind, KeyKind::Lap);
    EXPECT_EQ(station("Jury", 1200, 0, 'b', false, RunOfJury, 2).kind, KeyKind::Lap);
    EXPECT_EQ(highestPressSeq(liveRace, "Jury", RunOfJury), 2u);
    std::string journal = readFileBytes(JournalFileName), standings = readFileBytes(StandingsFileName);
    for (uint32_t seq : {1u, 2u}) {
        // Key and time differ from the first sending: seq 2 was 'b' at 1200. Station, run and seq
        // alone decide that a press is known, and its other contents are not looked at again.
        KeyOutcome resend = station("Jury", 1300, 0, 'a', false, RunOfJury, seq);
        EXPECT_TRUE(resend.alreadyCounted) << seq;
        // Still true although nothing is appended now, because the press is in the journal from
        // its first sending. The row count of 0 and the unchanged files show that no team was
        // touched.
        EXPECT_TRUE(resend.journalled) << seq;
        EXPECT_EQ(resend.rowCount, 0) << seq;
    }
    EXPECT_EQ(readFileBytes(JournalFileName), journal);
    EXPECT_EQ(readFileBytes(StandingsFileName), standings);
    // Another run of the same station, and another station, start from seq 1.
    EXPECT_FALSE(station("Jury", 1800, 0, 'a', false, 0x1111111111111111ULL, 1).alreadyCounted);
    // Zaal with Jury's run number: the seqs are kept per name and run together, so this seq 1 is
    // new.
    EXPECT_FALSE(station("Zaal", 2400, 0, 'a', false, RunOfJury, 1).alreadyCounted);
    EXPECT_EQ(highestPressSeq(liveRace, "Zaal", RunOfJury), 1u);
    // After a restart the journal still knows the seqs.
    closeRaceJournal();
    // Starts again from the two files on disk with the clock at 2500. The standings file holds no
    // seqs, so the check below can only pass if they come from the journal.
    startUp(readFileBytes(StandingsFileName), 2500);
    EXPECT_EQ(highestPressSeq(liveRace, "Jury", RunOfJury), 2u);
    // Read again after the start, so that the comparison below covers the resend alone.
    journal = readFileBytes(JournalFileName);
    EXPECT_TRUE(station("Jury", 2501, 0, 'b', false, RunOfJury, 2).alreadyCounted);
    EXPECT_EQ(readFileBytes(JournalFileName), journal);
    EXPECT_EQ(laps(), "600/600/Jury 1800/1200/Jury 2400/600/Zaal");
    // Bad presses change and journal nothing.
    for (const char* bad : {"twee woorden", "NaamVanMeerDanZestien", "caf\x82"}) {
        KeyOutcome refused = station(bad, 2600, 0, 'a', false, RunOfJury, 5);
        EXPECT_FALSE(refused.journalled) << bad;
        EXPECT_EQ(refused.rowCount, 0) << bad;
    }
    journal = readFileBytes(JournalFileName);
    // Built by hand, because station() replaces a seq of 0 by the next one. Seqs count from 1.
    StationPress noSeq = {"Jury", RunOfJury, 0, 'a', false, Start + 2700000};
    EXPECT_FALSE(handleStationPress(noSeq).journalled);
    EXPECT_EQ(readFileBytes(JournalFileName), journal);
}

TEST_F(StationPressTest, EachPressIsOneAppendWithItsSourceFields) {
    // Two teams share key a, so one press gives two lines that differ only in the team field, 1
    // and 2, and carry the same seq.
    startUp("36000%\na%Alfa%0%99999%0%0%\na%Ander%0%99999%0%0%\n");
    // Size after the start, so that the lines written by startUp are left out of the comparisons.
    size_t before = readFileBytes(JournalFileName).size();
    station("Jury", 600, 601, 'a');
    std::string added = readFileBytes(JournalFileName).substr(before);
    // The time is that of the press, 600, not of its arrival at 601. Then follow the kind, the key
    // in hex (61 is 'a'), lap number, lap time and team, and last the station, run and seq.
    EXPECT_EQ(added,
              "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t1\n"
              "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t2\tJury\t0123456789abcdef\t1\n");
    before += added.size();
    station("Zaal", 599, 603, 'a');
    key(604, 'a');
    station("Zaal", 700, 0, 'q');
    station("Zaal", 710, 0, 'a', true);
    added = readFileBytes(JournalFileName).substr(before);
    // A dup line names the lap by its instant before the press: Zaal's at 599 points at 10:10:00
    // and moves the lap, so the keyboard's at 604 points at 10:09:59. The keyboard's lines end at
    // the team, without source fields. The unknown key q uses up seq 2, so the undo has 3. Its two
    // dashes mark a withdrawn press: the lap stays, because Jury and the keyboard pressed it too.
    EXPECT_EQ(added,
              "2026-12-20T10:09:59.000Z\t599\tdup\t61\t2026-12-20T10:10:00.000Z\t1\tZaal\tfedcba9876543210\t1\n"
              "2026-12-20T10:09:59.000Z\t599\tdup\t61\t2026-12-20T10:10:00.000Z\t2\tZaal\tfedcba9876543210\t1\n"
              "2026-12-20T10:10:04.000Z\t604\tdup\t61\t2026-12-20T10:09:59.000Z\t1\n"
              "2026-12-20T10:10:04.000Z\t604\tdup\t61\t2026-12-20T10:09:59.000Z\t2\n"
              "2026-12-20T10:11:40.000Z\t700\tnokey\t71\tZaal\tfedcba9876543210\t2\n"
              "2026-12-20T10:11:50.000Z\t710\tundo\t61\t1\t-\t-\t1\tZaal\tfedcba9876543210\t3\n"
              "2026-12-20T10:11:50.000Z\t710\tundo\t61\t1\t-\t-\t2\tZaal\tfedcba9876543210\t3\n");
    expectReplayIsLive("a shared key");
}

TEST_F(StationPressTest, RefusedRequestsAreJournalledAndChangeNothing) {
    startUp(TwoTeams);
    station("Jury", 600, 0, 'a');
    std::string before = describe(liveRace);
    const char* const whys[] = {"unsigned", "signature", "replay", "stale", "unknown", "size", "rate", "bad"};
    fakeClockMillis = Start + 700000;
    for (const char* why : whys) EXPECT_TRUE(journalRefusedRequest("Jury", why, "127.0.0.1:4711", 1, 1)) << why;
    EXPECT_TRUE(journalRefusedRequest("", "unsigned", "[::1]:80", 5120, 40));
    // Holds the characters that need escaping, a space and a percent sign, which come out as %20
    // and %25. A null peer is written as "-", as is an empty name.
    EXPECT_TRUE(journalRefusedRequest("Ja ik %", "bad", nullptr, 2, 1));
    size_t size = readFileBytes(JournalFileName).size();
    EXPECT_FALSE(journalRefusedRequest("Jury", "geen", "127.0.0.1", 1, 1));
    EXPECT_EQ(readFileBytes(JournalFileName).size(), size) << "an unknown reason appends nothing";
    std::string journal = readFileBytes(JournalFileName);
    // A refusal has no key, so "--" stands in that column. The number after it in this file is the
    // race second, here 700.
    EXPECT_NE(journal.find("\t700\trefused\t--\tJury\tsignature\t127.0.0.1:4711\t1\t1\n"), std::string::npos);
    EXPECT_NE(journal.find("\trefused\t--\t-\tunsigned\t[::1]:80\t5120\t40\n"), std::string::npos);
    EXPECT_NE(journal.find("\trefused\t--\tJa%20ik%20%25\tbad\t-\t2\t1\n"), std::string::npos);
    expectReplayIsLive("refused requests");
    // replayed was filled by the call just above. Equal to the text taken before the refusals, it
    // shows that replaying these lines changes nothing either.
    EXPECT_EQ(describe(replayed), before);
}

TEST_F(StationPressTest, TheJournalsBytesReadInPiecesAreTheFile) {
    startUp(TwoTeams);
    // Presses 600 s apart that alternate between the teams, so each is well outside the guard and
    // gives one lap line.
    for (int i = 1; i <= 20; i++) station("Jury", 600 * i, 0, i % 2 ? 'a' : 'b');
    std::string file = readFileBytes(JournalFileName);
    EXPECT_EQ(journalBytes(), static_cast<long long>(file.size()));
    // With 100 bytes there is room for one of these lap lines but not for two, so pieces must be
    // cut back to a line end. The largest is the size of the buffer itself.
    for (int capacity : {100, 4096, 1 << 18}) {
        std::string copy;
        // Static, as 256 KiB is much to put on the stack.
        static char buffer[1 << 18];
        int n;
        // The offset is what has been copied so far, so pieces follow each other without gap or
        // overlap. The loop ends on 0 at the end of the file, and also on a negative result, which
        // the check after it would catch.
        while ((n = readJournalBytes(static_cast<long long>(copy.size()), buffer, capacity)) > 0) {
            EXPECT_EQ(buffer[n - 1], '\n') << "a piece ends in a whole line";
            copy.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(n, 0);
        EXPECT_EQ(copy, file) << capacity;
    }
    // A negative offset gives -1, which tells an error from the 0 at the end of the journal.
    EXPECT_EQ(readJournalBytes(-1, nullptr, 10), -1);
}

struct LineCase {
    const char* line;
    bool parses;
    const char* station;
    uint32_t seq;
    bool writtenBack;  // formatJournalLine gives the same line
};

TEST(StationJournalLines, SourceFieldsParseAndFormatBackAndOldLinesAsBefore) {
    // The three source fields stand together or not at all. The run must be 16 lowercase hex
    // digits, and the seq lies between 1 and 4294967295, the largest uint32_t: 0 and 4294967296
    // are both refused. The station name is not unescaped, so Ju%72y is a bad name and not Jury.
    const LineCase cases[] = {
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1", true, "", 0, true},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600", true, "", 0, false},  // no team field: 0
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7", true, "Jury", 7, true},
        {"2026-12-20T10:10:00.000Z\t600\tguard\t61\t3\t1\tA-b_9\t0123456789abcdef\t4294967295", true, "A-b_9",
         4294967295u, true},
        {"2026-12-20T10:10:00.000Z\t600\tover\t61\t1\tJury\t0123456789abcdef\t1", true, "Jury", 1, true},
        {"2026-12-20T10:10:00.000Z\t600\tundo\t61\t0\t600\t600\t1\tJury\t0123456789abcdef\t2", true, "Jury", 2,
         true},
        {"2026-12-20T10:10:00.000Z\t600\tundo\t61\t1\t-\t-\t1\tJury\t0123456789abcdef\t2", true, "Jury", 2, true},
        {"2026-12-20T10:10:00.000Z\t600\tundo\t61\t1\t-\t-\t1", true, "", 0, true},
        {"2026-12-20T10:10:00.000Z\t600\tnokey\t71", true, "", 0, true},
        {"2026-12-20T10:10:00.000Z\t600\tnokey\t71\tZaal\tfedcba9876543210\t2", true, "Zaal", 2, true},
        {"2026-12-20T10:09:59.000Z\t599\tdup\t61\t2026-12-20T10:10:00.000Z\t1\tZaal\tfedcba9876543210\t1", true,
         "Zaal", 1, true},
        {"2026-12-20T10:09:59.000Z\t599\tdup\t61\t2026-12-20T10:10:00.000Z\t1", true, "", 0, true},
        // The texts of a refused line are read escaped and written from plain bytes.
        {"2026-12-20T10:11:40.000Z\t700\trefused\t--\tJury\tsignature\t127.0.0.1:4711", true, "", 0, false},
        {"2026-12-20T10:11:40.000Z\t700\trefused\t--\t-\trate\t-\t1\t1", true, "", 0, true},
        // Broken source fields make a bad line, not a keyboard's press.
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury", false, "", 0, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef", false, "", 0, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789ABCDEF\t1", false, "", 0, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcde\t1", false, "", 0, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t0", false, "", 0, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t4294967296", false, "", 0,
         false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJu%72y\t0123456789abcdef\t1", false, "", 0, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tVeelTeLangeNaam17\t0123456789abcdef\t1", false, "", 0,
         false},
        {"2026-12-20T10:09:59.000Z\t599\tdup\t61\t600\t1", false, "", 0, false},
        {"2026-12-20T10:09:59.000Z\t599\tdup\t61\t2026-12-20T10:10:00.000Z", false, "", 0, false},
        {"2026-12-20T10:11:40.000Z\t700\trefused\t--\tJury\twhy\t127.0.0.1", false, "", 0, false},
        {"2026-12-20T10:11:40.000Z\t700\trefused\t--\tJury\tsize", false, "", 0, false},
    };
    for (const LineCase& c : cases) {
        JournalRecord record;
        int length = static_cast<int>(std::strlen(c.line));
        // ASSERT ends the whole test at the first line that parses differently, since the checks
        // below would read a record that was not filled.
        ASSERT_EQ(parseJournalLine(c.line, length, record), c.parses) << c.line;
        if (!c.parses) continue;
        EXPECT_STREQ(record.station, c.station) << c.line;
        EXPECT_EQ(record.seq, c.seq) << c.line;
        if (!c.writtenBack) continue;
        char out[MaxJournalLineLength];
        int n = formatJournalLine(record, out, sizeof out);
        ASSERT_GT(n, 0) << c.line;
        // The parser is given a line without its newline, and the formatter adds one.
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(c.line) + "\n");
    }
}

// After a station press's source fields, how its clock timed it: stamp,
// offset, uncertainty and how. Read where all four are there and read as
// such; anything else after the source is a later version's, and ignored.
TEST(StationJournalLines, TimingFieldsParseAndFormatBackAndOthersAreIgnored) {
    // Stamp plus offset can give the press's instant: 5000 + 1797761395000 is 10:10:00.000 in
    // milliseconds since 1970. The parser does not check that sum, as -12 and -7 are read too.
    // Stamp and offset may be negative, the uncertainty may not, and the last word must be
    // "measured" or "estimated".
    const struct {
        const char* line;
        bool timed;
        PressTiming timing;
        bool writtenBack;
    } cases[] = {
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7\t5000\t1797761395000\t2\tmeasured",
         true, {true, 5000, 1797761395000, 2, false}, true},
        {"2026-12-20T10:10:00.000Z\t600\tguard\t61\t3\t1\tJury\t0123456789abcdef\t4\t-12\t-7\t0\testimated", true,
         {true, -12, -7, 0, true}, true},
        {"2026-12-20T10:10:00.000Z\t600\tover\t61\t1\tJury\t0123456789abcdef\t1\t1\t2\t3\tmeasured", true,
         {true, 1, 2, 3, false}, true},
        {"2026-12-20T10:10:00.000Z\t600\tundo\t61\t1\t-\t-\t1\tJury\t0123456789abcdef\t2\t1\t2\t3\testimated", true,
         {true, 1, 2, 3, true}, true},
        {"2026-12-20T10:10:00.000Z\t600\tnokey\t71\tZaal\tfedcba9876543210\t2\t9\t8\t7\tmeasured", true,
         {true, 9, 8, 7, false}, true},
        {"2026-12-20T10:09:59.000Z\t599\tdup\t61\t2026-12-20T10:10:00.000Z\t1\tZaal\tfedcba9876543210\t1\t9\t8\t7\tmeasured",
         true, {true, 9, 8, 7, false}, true},
        // Not all four, or not as such: the line stands, untimed.
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7\t5000\t1797761395000\t2", false,
         {}, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7\t5000\t1797761395000\t-2\tmeasured",
         false, {}, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7\t5000\t1797761395000\t2\tgeraden",
         false, {}, false},
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7\tterm\t3", false, {}, false},
        // Later fields after the four are ignored too.
        {"2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\tJury\t0123456789abcdef\t7\t5\t6\t7\tmeasured\tmeer", true,
         {true, 5, 6, 7, false}, false},
    };
    for (const auto& c : cases) {
        JournalRecord record;
        int length = static_cast<int>(std::strlen(c.line));
        ASSERT_TRUE(parseJournalLine(c.line, length, record)) << c.line;
        // Timing fields that are ignored must not take the source with them: the station is still
        // read from the untimed lines.
        EXPECT_STREQ(record.station[0] ? "source" : "", "source") << c.line;
        EXPECT_EQ(record.timing.timed, c.timed) << c.line;
        if (c.timed) {
            EXPECT_EQ(record.timing.stamp, c.timing.stamp) << c.line;
            EXPECT_EQ(record.timing.offset, c.timing.offset) << c.line;
            EXPECT_EQ(record.timing.uncertainty, c.timing.uncertainty) << c.line;
            EXPECT_EQ(record.timing.estimated, c.timing.estimated) << c.line;
        }
        if (!c.writtenBack) continue;
        char out[MaxJournalLineLength];
        int n = formatJournalLine(record, out, sizeof out);
        ASSERT_GT(n, 0) << c.line;
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(c.line) + "\n");
    }
}

// A refused line stands for the refusals of its reason since the last one,
// and tells their distinct addresses apart up to a bound; a line of an
// earlier version, without the counts, stands for one.
TEST(StationJournalLines, ARefusedLineCountsItsRefusalsAndTheirAddresses) {
    const struct {
        // Appended to one fixed line. Both counts are at least 1, there are no more addresses than
        // refusals, and at most 256 addresses. 2147483647 is the largest int, so 2147483648 fails
        // rather than wraps.
        const char* counts;  // the fields after the peer
        bool parses;
        int refusals, addresses;
    } cases[] = {
        {"", true, 1, 1},
        {"\t1\t1", true, 1, 1},
        {"\t5120\t40", true, 5120, 40},
        {"\t2147483647\t256", true, 2147483647, 256},
        {"\t7\t7\tlater", true, 7, 7},  // a field of a later version
        {"\t7", false, 0, 0},             // the addresses missing
        {"\t0\t1", false, 0, 0},
        {"\t1\t0", false, 0, 0},
        {"\t3\t4", false, 0, 0},         // more addresses than refusals
        {"\t900\t257", false, 0, 0},     // more than are told apart
        {"\t2147483648\t1", false, 0, 0},
        {"\tveel\t1", false, 0, 0},
        {"\t-1\t1", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::string line = std::string("2026-12-20T10:11:40.000Z\t700\trefused\t--\tJury\tunsigned\t10.0.0.7") + c.counts;
        JournalRecord record;
        ASSERT_EQ(parseJournalLine(line.data(), static_cast<int>(line.size()), record), c.parses) << line;
        if (!c.parses) continue;
        EXPECT_EQ(record.refusals, c.refusals) << line;
        EXPECT_EQ(record.refusalAddresses, c.addresses) << line;
        // Texts are written from plain bytes.
        record.name = "Jury";
        // Replaces the text that was read from the line, which is still escaped, by plain bytes,
        // so that the formatter does not escape it twice.
        record.by = "10.0.0.7";
        char out[MaxJournalLineLength];
        int n = formatJournalLine(record, out, sizeof out);
        ASSERT_GT(n, 0) << line;
        char counts[40];
        // The counts are written even when the line had none: "" comes back as 1 and 1. A later
        // field is dropped, so 7, 7 and "later" come back as 7 and 7.
        std::snprintf(counts, sizeof counts, "\t%d\t%d\n", c.refusals, c.addresses);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
                  "2026-12-20T10:11:40.000Z\t700\trefused\t--\tJury\tunsigned\t10.0.0.7" + std::string(counts))
            << "written back with its counts";
    }
}

// A journal of an earlier version: every lap the keyboard's, and its undo
// "- -" withdraws nothing.
TEST_F(StationPressTest, AJournalOfAnEarlierVersionIsTheKeyboardsAlone) {
    // None of these laps has source fields, so they belong to the keyboard. The undo line names
    // lap 2 with two dashes, which means a withdrawn press and not a lap taken back, so two laps
    // remain, as the standings file given to startUp also says.
    writeFileBytes(JournalFileName, std::string(StartRecord) +
                                        "2026-12-20T10:10:00.000Z\t600\tlap\t61\t1\t600\t1\n"
                                        "2026-12-20T10:20:00.000Z\t1200\tlap\t61\t2\t600\t1\n"
                                        "2026-12-20T10:20:01.000Z\t1201\tundo\t61\t2\t-\t-\t1\n");
    startUp("36000%\na%Alfa%2%600%600%1200%\nb%Bravo%0%99999%0%0%\n", 1300);
    EXPECT_EQ(laps(), "600/600/bord 1200/600/bord");
    // The keyboard holds a source place without having to press, and it has no run, since runs
    // belong to stations.
    EXPECT_EQ(liveRace.sourceCount, 1);
    EXPECT_EQ(liveRace.runCount, 0);
    // A live undo works on laps that came from the journal. The keyboard is the only one that
    // pressed lap 2, so the lap itself goes, and the outcome is not PressWithdrawn.
    EXPECT_EQ(key(1301, 'a', true).kind, KeyKind::Undo);
    EXPECT_EQ(laps(), "600/600/bord");
}

}  // namespace
