// The operator's feedback lines and cues over real race state: a standings
// file in a temporary directory, keys through handleRaceKey at times the
// fake clock gives, and the exact Dutch lines they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/operator_feedback.h"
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

// The race starts at 10:00 UTC on the fake day, as its journal records.

const char* const Groups =
    "36000%\n"
    "a%Red Runners%0%99999%0%0%\n"
    "b%Blue Team%0%99999%0%0%\n"
    "s%Shared One%0%99999%0%0%\n"
    "s%Shared Two%0%99999%0%0%\n"
    "l%De Langste Groepsnaam Van Het Hele Veld%0%99999%0%0%\n"
    "\x82%Caf\x82 Racers%0%99999%0%0%\n";

// The cue a test compares, mapped from the program's SoundCue. None stands both for a key without
// a cue and for SoundCue::CorrectionLapsed, so an expected None does not tell those two apart.
enum class Cue { None, Lap, Refused, Armed };

// Puts a real race on disk and drives it by key. startRace() lays down the files and loads them,
// press() takes one key through registration, journal, feedback and save, and lines() copies what
// is then on the feedback table. The table, the clock and the fault switches are shared globals,
// so a test that sets a fault or a mirror has to think of what comes after it.
struct FeedbackTest : RaceOnDisk {
    void SetUp() override {
        RaceOnDisk::SetUp();
        // The feedback table is global and would otherwise still hold the previous test's lines.
        clearFeedback();
    }
    // The order matters: both files must be there before loadStandings() reads them, the clock
    // must stand at the start before anything asks the time, and openRaceJournal() needs the start
    // time that loading yields.
    void startRace(const char* standings) {
        writeFileBytes(JournalFileName, StartRecord);
        writeFileBytes(StandingsFileName, standings);
        fakeClockMillis = Start;
        LoadResult loaded = loadStandings();
        // A failed ASSERT returns from this helper and not from the test that called it: the test
        // then runs on without an open journal and shows further failures. Look at the first one.
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.message;
        openRaceJournal(loaded.startTimeTaken);
        // Drops whatever loading and opening said, so that a test finds just the lines of its own
        // keys.
        clearFeedback();
    }
    // One key as the main loop hands it on, at `second` race seconds: taken,
    // committed, told, then saved; the cue it plays.
    Cue press(int second, uint8_t key) {
        // Race seconds become an instant on the fake clock. A negative second lies before the
        // start: -5 gives Start - 5000. The LL makes the product 64 bits wide.
        fakeClockMillis = Start + second * 1000LL;
        // Taking a key and committing it are separate statements because the outcome is not final
        // until the journal has answered: settleOutcome() gets the result of commitJournal(), and
        // the feedback line and the cue are made from the settled outcome.
        KeyOutcome outcome = takeRaceKey(key);
        settleOutcome(outcome, commitJournal());
        noteKeyOutcome(outcome);
        // The save comes after the key's own line, so a failed save ends up above it as the newer
        // line. AFailedSaveOrJournalFollowsTheKeysLine relies on this order.
        if (!saveStandingsWhenDue()) noteStandingsSave(false);
        // Left without a value on purpose: it is read after cueForKey() has returned true and not
        // otherwise.
        SoundCue cue;
        if (!cueForKey(outcome, &cue)) return Cue::None;
        switch (cue) {
            case SoundCue::LapCounted: return Cue::Lap;
            case SoundCue::NothingCounted: return Cue::Refused;
            case SoundCue::CorrectionArmed: return Cue::Armed;
            case SoundCue::CorrectionLapsed: return Cue::None;
        }
        return Cue::None;
    }
    // The table's lines, newest first.
    std::vector<std::string> lines() {
        // The texts are copied into strings, so a list taken before a key can still be compared
        // after that key has moved the table's lines down.
        std::vector<std::string> texts;
        for (int i = 0; i < feedbackTable.count; i++) texts.push_back(feedbackTable.lines[i].text);
        return texts;
    }
};

// One key of a race and what it leaves: the lines it added, newest first.
struct Step {
    const char* what;
    // Race seconds, negative before the start.
    int second;
    uint8_t key;
    // Newest first, as lines() gives them: a text wrapped over two lines therefore reads from its
    // start to its end, with any older line from the same key after it.
    std::vector<std::string> added;
    Cue cue;
};

// The steps are one running race, not separate cases: a step depends on the laps, the guard and
// the armed correction that earlier ones left, so inserting, removing or moving one can change the
// lines expected further down.
TEST_F(FeedbackTest, EachKeySaysWhatItDidInOneLine) {
    startRace(Groups);
    // The times follow from the seconds. Key a at 632 gives 10:32 from the start; once that lap is
    // struck, the same key at 720 is again lap 1, in 12:00. Blue Team has lap 1 at 740, so lap 2
    // at 43300 took 42560 seconds, which is 709:20. That last lap comes after the 36000 seconds in
    // the file and still counts; by 46801 the finish is closed.
    const Step steps[] = {
        {"before the start", -5, 'a', {"Red Runners: race nog niet begonnen"}, Cue::Refused},
        {"inside the guard after the start", 5, 'a', {"Red Runners: genegeerd, 5 s na de start"}, Cue::Refused},
        {"a lap, timed from the start", 632, 'a', {"Red Runners: ronde 1 in 10:32"}, Cue::Lap},
        {"inside the guard after a lap", 636, 'a', {"Red Runners: genegeerd, 4 s na vorige"}, Cue::Refused},
        {"a key no group has", 700, 'z', {"geen team op toets z"}, Cue::Refused},
        {"Caps Lock on a group's letter", 700, 'A', {"A is geen team; bedoel je a?", "(Caps Lock of Shift)"}, Cue::Refused},
        {"the other case of an accented letter", 700, 0x90, {"\x90 is geen team; bedoel je \x82?", "(Caps Lock of Shift)"},
         Cue::Refused},
        {"a key with no character of its own", 700, 13, {"geen team op toets Enter"}, Cue::Refused},
        {"the space bar", 700, ' ', {"geen team op toets spatie"}, Cue::Refused},
        {"correction armed", 701, '-', {"correctie: druk de toets van het team"}, Cue::Armed},
        {"the lap taken back, with its time", 702, 'a', {"Red Runners: ronde 1 geschrapt (10:32)"}, Cue::None},
        {"counting again: the lap timed from the start again", 720, 'a', {"Red Runners: ronde 1 in 12:00"}, Cue::Lap},
        {"correction armed again", 730, '-', {"correctie: druk de toets van het team"}, Cue::Armed},
        {"a key that took nothing back cancels it", 731, 'z', {"geen team op toets z", "correctie geannuleerd"},
         Cue::Refused},
        {"the key counts again after that", 740, 'b', {"Blue Team: ronde 1 in 12:20"}, Cue::Lap},
        {"armed once more", 741, '-', {"correctie: druk de toets van het team"}, Cue::Armed},
        {"a cancel that does not fit one line takes two", 742, 'B',
         {"B is geen team; bedoel je b?", "(Caps Lock of Shift)", "correctie geannuleerd"}, Cue::Refused},
        {"a shared key counts for each group", 800, 's', {"toets s: ronde voor 2 van 2 teams"}, Cue::Lap},
        {"a shared key inside the guard", 805, 's', {"toets s: genegeerd (2 teams)"}, Cue::Refused},
        {"armed for the shared key", 806, '-', {"correctie: druk de toets van het team"}, Cue::Armed},
        {"the shared key's laps taken back", 807, 's', {"toets s: ronde geschrapt bij 2 van 2"}, Cue::None},
        {"a long name is cut to fit", 900, 'l', {"De Langste..: ronde 1 in 15:00"}, Cue::Lap},
        {"a code page 437 name", 910, 0x82, {"Caf\x82 Racers: ronde 1 in 15:10"}, Cue::Lap},
        {"the last lap after the end counts", 43300, 'b', {"Blue Team: ronde 2 in 709:20"}, Cue::Lap},
        {"a group that has its last lap", 43400, 'b', {"Blue Team: niet geteld, al gefinisht"},
         Cue::Refused},
        {"after the finish has closed", 46801, 'a', {"Red Runners: te laat, finish gesloten"}, Cue::Refused},
        {"a shared key after the finish", 46802, 's', {"toets s: te laat, finish gesloten"}, Cue::Refused},
        {"armed after the finish", 46803, '-', {"correctie: druk de toets van het team"}, Cue::Armed},
        {"nothing to take back after the finish", 46804, 'a', {"correctie geannuleerd: finish gesloten"},
         Cue::Refused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the key is pressed, to check below that the older lines only shifted down
        // and kept their text.
        std::vector<std::string> before = lines();
        Cue cue = press(step.second, step.key);
        std::vector<std::string> after = lines();
        // The first lines of the table, as many as the step should have added. Should the key add
        // fewer, an older line lands in this slice and the comparison fails; should it add more,
        // the check on the shifted lines fails.
        std::vector<std::string> added(after.begin(), after.begin() + static_cast<long>(step.added.size()));
        EXPECT_EQ(added, step.added);
        // What was there before moved down.
        for (size_t i = step.added.size(), j = 0; i < after.size() && j < before.size(); i++, j++)
            EXPECT_EQ(after[i], before[j]);
        // As plain numbers, so that a failure prints readable values for an enum class.
        EXPECT_EQ(static_cast<int>(cue), static_cast<int>(step.cue));
        // Checks the whole table after each key, not just the new lines: none may be wider than
        // the column it is shown in.
        for (const std::string& line : after) EXPECT_LE(line.size(), static_cast<size_t>(FeedbackLength)) << line;
    }
}

// A name too long for its line is shortened at a word and marked, or
// given by its key where a word would say too little; the line's end is
// never cut.
const char* const LongNames =
    "36000%\n"
    "h%De Snelle Hazen%0%99999%0%0%\n"
    "s%Soren & Hardlopers%0%99999%0%0%\n"
    "u%Ultraloopgroep Zuid-Holland%0%99999%0%0%\n";

// Names are shortened against the rest of the line, so one group can appear whole in a lap line
// and cut in a refusal, which is longer. The second key, five seconds after the first, falls
// inside the guard and brings out that longer line.
TEST_F(FeedbackTest, ALongNameIsShortenedAtAWordOrGivenByItsKey) {
    startRace(LongNames);
    // The refusal's tail, from the colon on, takes 26 characters. De Snelle Hazen would make 41
    // with it and is cut, while the line for key u is exactly 40 and stands. Ultraloopgroep..
    // would make 42, so there even the first word is too long and the key takes over. Soren &..
    // would fit, but the loose sign is dropped.
    const Step steps[] = {
        {"a name that fits stays whole", 600, 'h', {"De Snelle Hazen: ronde 1 in 10:00"}, Cue::Lap},
        {"cut after its last whole word", 605, 'h', {"De Snelle..: genegeerd, 5 s na vorige"}, Cue::Refused},
        {"a fitting name with a sign in it", 600, 's', {"Soren & Hardlopers: ronde 1 in 10:00"}, Cue::Lap},
        {"no sign left hanging at the cut", 605, 's', {"Soren..: genegeerd, 5 s na vorige"}, Cue::Refused},
        {"its first word alone", 600, 'u', {"Ultraloopgroep..: ronde 1 in 10:00"}, Cue::Lap},
        {"not even the first word: the key and the name's start", 605, 'u',
         {"u (Ultraloo..): genegeerd, 5 s na vorige"}, Cue::Refused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        press(step.second, step.key);
        std::vector<std::string> after = lines();
        std::vector<std::string> added(after.begin(), after.begin() + static_cast<long>(step.added.size()));
        EXPECT_EQ(added, step.added);
    }
}

// A text on two lines keeps its end: a comma inside a name is no place to
// break when the rest would not fit, and a text too long for two lines
// takes a third for its end, what the middle cannot hold left out, marked.
TEST_F(FeedbackTest, AWrappedLineNeverLosesItsEnd) {
    // The prefix "jury: " counts towards the width. In the first case a break after the comma
    // would leave 46 characters for the second line, so the break comes after "naar". In the
    // fourth, Studentenroeivereniging fits neither behind "naar" (46) nor in front of "Okeanos
    // (23:59:59)" (42); it is left out and the two dots mark the gap.
    const struct {
        const char* text;
        std::vector<std::string> lines;  // from the top: the start, then the end
    } cases[] = {
        {"ronde van Rood, Wit & Blauw naar Hardloopclub Delft (20:15:03)",
         {"jury: ronde van Rood, Wit & Blauw naar", "Hardloopclub Delft (20:15:03)"}},
        {"ronde van Rood naar Blauw (20:15:03)", {"jury: ronde van Rood naar Blauw", "(20:15:03)"}},
        {"ronde van Rood, Wit & Blauw naar Studentenroeivereniging Okeanos Amsterdam (20:15:03)",
         {"jury: ronde van Rood, Wit & Blauw naar", "Studentenroeivereniging",
          "Okeanos Amsterdam (20:15:03)"}},
        {"ronde van Athletiekvereniging De Snelle Hazen Oost naar Studentenroeivereniging Okeanos (23:59:59)",
         {"jury: ronde van Athletiekvereniging De", "Snelle Hazen Oost naar..", "Okeanos (23:59:59)"}},
        {"ronde van Athletiekvereniging De Snelle Hazen Oost naar Studentenroeivereniging Okeanos Amsterdam "
         "Universiteit Twee (23:59:59)",
         {"jury: ronde van Athletiekvereniging De", "Snelle Hazen Oost naar..", "Amsterdam Universiteit Twee (23:59:59)"}},
        {"team Laatkomers erbij", {"jury: team Laatkomers erbij"}},
    };
    for (const auto& c : cases) {
        // With an empty table the comparison covers everything the text left behind, so a line too
        // many fails as well.
        clearFeedback();
        noteJury(c.text);
        // The table is newest first and the expected lines read from the top, so the end of a
        // wrapped text has to enter the table before its start.
        EXPECT_EQ(lines(), c.lines) << c.text;
    }
}

// Presses of counting stations and the keyboard's keys on the same laps.
struct StationStep {
    const char* what;
    const char* station;  // "" for the keyboard
    int64_t atMillis;     // the press's instant, race milliseconds
    uint8_t key;
    // For a station the flag travels within the press; for the keyboard the test types a minus
    // before the key.
    bool undo;
    // The newest line after the press; the lines below it are not compared.
    std::string line;
    Cue cue;
};

// Presses from different sources close together belong to one lap, which keeps the presses of
// each. The earliest instant times the lap, whatever the order of arrival. An undo withdraws the
// press of its own source, and the lap goes when no press is left.
TEST_F(FeedbackTest, APressOnALapAnotherSourceCountedSaysWhoAndWhen) {
    startRace(Groups);
    // The difference is taken from the press that first counted the lap and rounded to whole
    // seconds: 1499 ms gives +1, and 1197500 against 1200000 is -2500 ms, shown as -3. Zaal's
    // earlier press still times Blue Team's lap after Zaal has withdrawn it: 1197.5 seconds shows
    // as 19:57 when Jury strikes the lap. Red Runners' second lap runs from 600 to 1400 seconds,
    // hence 13:20.
    const StationStep steps[] = {
        {"a station's lap", "Jury", 600000, 'a', false, "Red Runners: ronde 1 in 10:00", Cue::Lap},
        {"the keyboard 2 s later", "", 602000, 'a', false, "Red Runners: al geteld door Jury (+2 s)", Cue::Lap},
        {"rounded to the second", "Zaal", 601499, 'a', false, "Red Runners: al geteld door Jury (+1 s)", Cue::Lap},
        {"the first press comes last", "Jury", 1200000, 'b', false, "Blue Team: ronde 1 in 20:00", Cue::Lap},
        {"and times the lap", "Zaal", 1197500, 'b', false, "Blue Team: al geteld door Jury (-3 s)", Cue::Lap},
        {"the keyboard's lap", "", 1300000, 'l', false, "De Langste..: ronde 1 in 21:40", Cue::Lap},
        {"a station after it, the name cut", "Zaal", 1300000, 'l', false, "De Langste..: al geteld door bord (+0 s)",
         Cue::Lap},
        {"a station with the longest name counts", "Tribune-Noord_12", 1400000, 'a', false,
         "Red Runners: ronde 2 in 13:20", Cue::Lap},
        {"no room for the team's name beside it", "Zaal", 1401000, 'a', false,
         "al geteld door Tribune-Noord_12 (+1 s)", Cue::Lap},
        {"an undo of a lap the other pressed too", "Zaal", 1310000, 'b', true,
         "Blue..: druk ingetrokken, ronde blijft", Cue::None},
        {"the other takes it back, timed by its first press", "Jury", 1311000, 'b', true,
         "Blue Team: ronde 1 geschrapt (19:57)", Cue::None},
        {"the keyboard withdraws its press", "", 1320000, 'l', true, "l (De..): druk ingetrokken, ronde blijft",
         Cue::None},
        {"a station's lap once more", "Jury", 1500000, 'b', false, "Blue Team: ronde 1 in 25:00", Cue::Lap},
        {"the keyboard's undo says whose the lap is", "", 1505000, 'b', true,
         "Blue..: ronde van Jury, niets geschrapt", Cue::Refused},
    };
    // One counter for the stations together, raised before each use, so no two station presses in
    // this test carry the same number.
    uint32_t seq = 0;
    for (const StationStep& step : steps) {
        SCOPED_TRACE(step.what);
        // Set for a station press, which carries its own instant: the expected lap times show that
        // this instant counts and not the arrival. The keyboard has no such delay, so its branch
        // sets the clock again.
        fakeClockMillis = Start + step.atMillis + 5000;  // it arrives 5 s later
        KeyOutcome outcome;
        if (step.station[0] == '\0') {
            fakeClockMillis = Start + step.atMillis;
            // Arms the correction. Its outcome is not passed to noteKeyOutcome(), so the prompt
            // line does not appear and the next key's line is the one compared.
            if (step.undo) handleRaceKey('-');
            outcome = handleRaceKey(step.key);
        } else {
            StationPress stationPress = {step.station, 1, ++seq, step.key, step.undo, Start + step.atMillis};
            outcome = handleStationPress(stationPress);
        }
        noteKeyOutcome(outcome);
        EXPECT_EQ(lines()[0], step.line);
        EXPECT_LE(lines()[0].size(), static_cast<size_t>(FeedbackLength));
        SoundCue cue;
        Cue heard = Cue::None;
        // Anything but a counted lap is taken for a refusal. That is enough here, because the
        // minus, which would give the armed cue, is not among the outcomes noted.
        if (cueForKey(outcome, &cue)) heard = cue == SoundCue::LapCounted ? Cue::Lap : Cue::Refused;
        EXPECT_EQ(static_cast<int>(heard), static_cast<int>(step.cue));
    }
}

// Four ways for an armed correction to end without striking a lap would be too many for one table,
// so the steps are written out. The first press gives Red Runners a lap, so that there is
// something a correction could wrongly take back.
TEST_F(FeedbackTest, ASecondMinusOrEscCancelsTheCorrectionAndAnUnusedOneLapses) {
    startRace(Groups);
    press(600, 'a');
    press(1000, '-');
    EXPECT_EQ(static_cast<int>(press(1001, '-')), static_cast<int>(Cue::Refused));
    EXPECT_EQ(lines()[0], "correctie geannuleerd (tweede -)");
    press(1002, '-');
    EXPECT_EQ(static_cast<int>(press(1003, 27)), static_cast<int>(Cue::Refused));
    EXPECT_EQ(lines()[0], "correctie geannuleerd (Esc)");
    press(1010, '-');
    // Armed at 1010 seconds, the correction holds for five: at 1014999 ms it still stands and at
    // 1015000 it lapses. The time is passed in, so the fake clock need not move.
    EXPECT_FALSE(expireCorrection(Start + 1014999));
    ASSERT_TRUE(expireCorrection(Start + 1015000));
    // expireCorrection() reports the lapse and the caller puts the line on the table, as the main
    // loop must.
    noteCorrectionLapsed();
    EXPECT_EQ(lines()[0], "correctie verlopen: niets geschrapt");
    // Had the correction still been armed, this key would have struck the lap of 600 seconds and
    // given no lap cue.
    EXPECT_EQ(static_cast<int>(press(1200, 'a')), static_cast<int>(Cue::Lap)) << "the key after it counts";
}

TEST_F(FeedbackTest, ACorrectionWithNothingToTakeBackSaysSo) {
    // The standings give Red Runners figures of their own, but the journal written by startRace()
    // holds just the start record. No key stands there for a correction to take back, so it is
    // refused and the figures from the file do not count as such.
    startRace("36000%\na%Red Runners%5%600%700%3000%\n");
    press(3100, '-');
    EXPECT_EQ(static_cast<int>(press(3101, 'a')), static_cast<int>(Cue::Refused));
    EXPECT_EQ(lines()[0], "Red Runners: geen ronde om te schrappen");
}

TEST_F(FeedbackTest, TheOpeningSaysWhatItFoundInTheJournal) {
    // Filled in by hand, without a race: noteOpening() works from these fields alone, so the files
    // that would lead to such an opening are not needed.
    JournalOpening opening = {};
    opening.file = FileRelation::Behind;
    opening.keysRestored = 3;
    noteOpening(opening);
    EXPECT_EQ(lines()[0], "hersteld uit kavrol.log: 3 toetsen");
    // keysRestored is still 3 here, yet the line speaks of the hand edit: the relation to the file
    // decides which words are used.
    opening.file = FileRelation::HandEdit;
    noteOpening(opening);
    EXPECT_EQ(lines()[0], "handmatige wijziging overgenomen");
    // Clears the hand edit and the key count, so that the lines below come from the journal's
    // relation alone.
    opening = {};
    opening.journal = JournalRelation::AnotherRace;
    std::snprintf(opening.archivedAs, sizeof opening.archivedAs, "kavrol-20261220-1900.log");
    noteOpening(opening);
    EXPECT_EQ(lines()[0], "kavrol-20261220-1900.log");
    EXPECT_EQ(lines()[1], "logboek van een andere race opzij gezet:");
}

// A failed write does not undo the key: its lap line still appears, with the warning above it. The
// two faults are set one after the other, to show that the warning names the file that failed.
TEST_F(FeedbackTest, AFailedSaveOrJournalFollowsTheKeysLine) {
    startRace(Groups);
    // Makes the rename fail while the standings are saved; the journal is untouched, so its
    // warning must not appear.
    fileFaults.failKind = FileOp::Rename;
    fileFaults.failErrno = 5;  // EIO
    press(600, 'a');
    EXPECT_EQ(lines(), (std::vector<std::string>{"OPSLAAN MISLUKT: kavrol.dat (stand)", "Red Runners: ronde 1 in 10:00"}));
    // The same colour that the mirror test expects for trouble; its recovery line has 10.
    EXPECT_EQ(feedbackTable.lines[0].color, 12);

    // Without this reset the save would fail again and put its own warning above the journal's.
    resetFileFaults();
    journalFaults.failAppends = true;
    press(700, 'b');
    // This warning follows from what commitJournal() returned to settleOutcome(), not from the
    // save, which succeeds here.
    EXPECT_EQ(lines()[0], "OPSLAAN MISLUKT: kavrol.log (logboek)");
    EXPECT_EQ(lines()[1], "Blue Team: ronde 1 in 11:40");

    resetJournalFaults();
    press(800, 'z');
    EXPECT_EQ(lines()[0], "geen team op toets z") << "a save that succeeds again warns no more";
}

// The mirror's state as the main loop hands it on each pass: a line for each
// change, said once, and its words.
TEST_F(FeedbackTest, TheMirrorsTroubleIsSaidOnceAndItsEndOnce) {
    // The path returns in the expected lines. The mirror's setting lives outside the fixture,
    // which is why the test takes it away again at its end.
    ASSERT_TRUE(setJournalMirror("/media/stick"));
    struct MirrorStep {
        MirrorState state;
        const char* line;  // nullptr: none
        uint8_t color;
    };
    // Level says something after trouble and is silent as the first state. Going from Failed to
    // Hung or back is also a change and gets its line, without a recovery in between.
    const MirrorStep steps[] = {
        {MirrorState::Level, nullptr, 0},
        {MirrorState::Hung, "spiegel /media/stick hangt", 12},
        {MirrorState::Hung, nullptr, 0},
        {MirrorState::Level, "spiegel /media/stick: weer bij", 10},
        {MirrorState::Failed, "spiegel /media/stick: schrijven mislukt", 12},
        {MirrorState::Failed, nullptr, 0},
        {MirrorState::Hung, "spiegel /media/stick hangt", 12},
        {MirrorState::Failed, "spiegel /media/stick: schrijven mislukt", 12},
        {MirrorState::Level, "spiegel /media/stick: weer bij", 10},
        {MirrorState::Level, nullptr, 0},
    };
    int count = 0;
    for (const MirrorStep& step : steps) {
        const char* said = noteMirrorState(step.state);
        // A std::string may not be made from a null pointer, so silence becomes a word of its own
        // on both sides, which also reads well in a failure.
        EXPECT_EQ(said ? std::string(said) : "(none)", step.line ? step.line : "(none)");
        // Adds one for a step that should speak and nothing for a silent one.
        count += step.line != nullptr;
        // Six of the steps speak, more than the table holds, so the expected count stops at
        // FeedbackLines. A line said twice would show here as a count too high while there is
        // still room.
        ASSERT_EQ(feedbackTable.count, std::min(count, FeedbackLines));
        if (step.line) {
            EXPECT_EQ(lines()[0], step.line);
            EXPECT_EQ(feedbackTable.lines[0].color, step.color);
        }
    }
    // Takes the mirror away, so that later tests do not start with one.
    setJournalMirror(nullptr);
}

TEST_F(FeedbackTest, PrinterAndSoundKeys) {
    startRace(Groups);
    // The expected lines are newest first: the end of the print stands above its start. Where no
    // print was started the end stays None and one line remains.
    const struct {
        PrintStart start;
        PrintEnd end;
        std::vector<std::string> added;
    } prints[] = {
        {PrintStart::Started, PrintEnd::Printed, {"afgedrukt", "F10: afdruk gestart"}},
        {PrintStart::Started, PrintEnd::Failed, {"printer weigerde de afdruk", "F10: afdruk gestart"}},
        {PrintStart::Started, PrintEnd::NoAnswer, {"printer reageert niet,", "afdrukken afgebroken", "F10: afdruk gestart"}},
        {PrintStart::NoPrinter, PrintEnd::None, {"F10: geen printer, niets afgedrukt"}},
        {PrintStart::StillPrinting, PrintEnd::None, {"F10: vorige afdruk loopt nog"}},
    };
    for (const auto& print : prints) {
        clearFeedback();
        notePrintStart(print.start);
        // The answer while a print is still running. It must leave no line, or the table would
        // fill up with passes of the main loop.
        notePrintEnd(PrintEnd::None);
        notePrintEnd(print.end);
        EXPECT_EQ(lines(), print.added);
    }
    clearFeedback();
    // The first argument is the wish to mute, the second whether the computer has sound at all.
    // Without sound the third call gives its own message, although it too asks for mute.
    noteMute(true, true);
    noteMute(false, true);
    noteMute(true, false);
    EXPECT_EQ(lines(), (std::vector<std::string>{"F9: geen geluid op deze computer", "geluid aan (F9)", "geluid uit (F9)"}));
}

// Groups and how many of them there are, for the status line.
std::string groupsFile(int count) {
    // Keys run from A upwards, so 25 groups take A to Y and no two share a key.
    std::string file = "36000%\n";
    for (int i = 0; i < count; i++) file += std::string(1, static_cast<char>('A' + i)) + "%G" + std::to_string(i) + "%0%99999%0%0%\n";
    return file;
}

TEST_F(FeedbackTest, TheStatusLineCountsThePagesThatHoldGroups) {
    // Ten groups fill a page, and the page is counted from 0: ten groups make 1/1, the eleventh
    // opens page 2 and 25 make three. No groups still count as one page. A page past the last
    // group shows as empty instead of as a number out of a total.
    const struct {
        int groups, page;
        bool autoPaging, muted;
        const char* status;
    } cases[] = {
        {0, 0, false, false, "pagina 1/1"},
        {10, 0, false, false, "pagina 1/1"},
        {10, 1, false, false, "pagina 2 (leeg)"},
        {11, 1, false, false, "pagina 2/2"},
        {15, 0, true, false, "pagina 1/2  automatisch (F4)"},
        {25, 2, true, true, "pagina 3/3  automatisch (F4)  geluid uit"},
        {25, 1, false, true, "pagina 2/3  geluid uit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        startRace(groupsFile(c.groups).c_str());
        // One more than the widest line, for the terminating zero.
        char status[FeedbackLength + 1];
        formatStatus(status, c.page, c.autoPaging, c.muted);
        EXPECT_STREQ(status, c.status);
        // The next case writes and opens a new race in the same directory, so this journal must be
        // closed first.
        closeRaceJournal();
    }
}

TEST_F(FeedbackTest, TheStatusLineCountsTheSuspectLapsForTheJury) {
    // The wording depends on the width. With one suspect and automatic paging the full line is
    // exactly 40 characters and stays. Adding the muted sound would make it 52, so the last two
    // words of help are shortened: p1/1 and auto bring it to 39.
    const struct {
        std::vector<int> laps;  // Red Runners' keys, in race seconds
        bool autoPaging, muted;
        const char* status;
    } cases[] = {
        {{600, 1200, 1800, 2400}, false, false, "pagina 1/1"},
        // A lap of 15 s where the median is 600: under half of it.
        {{600, 1200, 1800, 2400, 2415}, false, false, "pagina 1/1  1 verdacht"},
        {{600, 1200, 1800, 2400, 2415}, true, false, "pagina 1/1  1 verdacht  automatisch (F4)"},
        {{600, 1200, 1800, 2400, 2415, 2430}, true, true, "p1/1  2 verdacht  auto (F4)  geluid uit"},
        // Half the median is no suspect; fewer than three laps give no median.
        {{600, 1200, 1800, 2100}, false, false, "pagina 1/1"},
        {{600, 615}, false, false, "pagina 1/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        startRace(Groups);
        // Stops the test when a key is not counted, since the status would then be judged on other
        // laps than the case lists. The shortest gap, 15 seconds, is outside the guard.
        for (int second : c.laps) ASSERT_EQ(press(second, 'a'), Cue::Lap);
        char status[FeedbackLength + 1];
        formatStatus(status, 0, c.autoPaging, c.muted);
        EXPECT_STREQ(status, c.status);
        closeRaceJournal();
    }
}

// fillFeedback() copies the table and the status line into the picture and tells whether either
// differs from the last time, so the screen can skip drawing what stayed the same.
TEST_F(FeedbackTest, ThePictureGetsTheNewestLinesFirstOlderOnesFading) {
    startRace(Groups);
    ConsolePicture picture = {};
    fillFeedback(picture, 0, false, false);
    // The first picture counts as changed although the table is empty, so the status line gets
    // drawn at once.
    EXPECT_TRUE(picture.feedbackChanged) << "the first picture";
    EXPECT_STREQ(picture.status, "pagina 1/1");
    EXPECT_STREQ(picture.feedback[0].text, "");
    fillFeedback(picture, 0, false, false);
    EXPECT_FALSE(picture.feedbackChanged) << "nothing new";

    // Keys that no group has: each leaves exactly one line, and as nothing is counted the guard
    // plays no part, though they come in the same second. Five lines are one more than the table
    // holds.
    const char keys[] = {'z', 'y', 'x', 'w', 'v'};
    for (char key : keys) press(600, static_cast<uint8_t>(key));
    fillFeedback(picture, 0, false, false);
    EXPECT_TRUE(picture.feedbackChanged);
    const char* expected[FeedbackLines] = {"geen team op toets v", "geen team op toets w", "geen team op toets x", "geen team op toets y"};
    for (int i = 0; i < FeedbackLines; i++) {
        EXPECT_STREQ(picture.feedback[i].text, expected[i]) << "the oldest, z, dropped off";
        // Age 0 is the newest line; it rises by one per line down, which is what the fading goes
        // by.
        EXPECT_EQ(picture.feedback[i].age, i);
    }
    // Automatic paging is the one thing that differs from the previous call, with no new line, and
    // that alone must mark the picture as changed.
    fillFeedback(picture, 0, true, false);
    EXPECT_TRUE(picture.feedbackChanged) << "the status changed";
}

}  // namespace
