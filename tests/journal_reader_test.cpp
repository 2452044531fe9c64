// The journal's line format and its reader, over real files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "race/journal.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_record.h"
#include "race/race_state.h"
#include "race/standings_file.h"
#include "tests/test_directory.h"

namespace {

// The length is passed beside the pointer, so the parser goes by the size of the string and needs
// no terminator. Callers leave the newline off; it belongs to the file and not to the record.
bool parse(const std::string& line, JournalRecord& record) {
    return parseJournalLine(line.data(), static_cast<int>(line.size()), record);
}

// The inverse of parse, except that the formatter ends its line with a newline. A negative result
// means that the line did not fit; it comes back as a text that equals no journal line, so a
// comparison fails readably instead of the cast turning -1 into a huge length.
std::string format(const JournalRecord& record) {
    char out[MaxJournalLineLength];
    int n = formatJournalLine(record, out, sizeof out);
    return n < 0 ? "<too long>" : std::string(out, static_cast<size_t>(n));
}

// Each pair is checked in both directions, so parser and formatter cannot share a mistake
// unnoticed. The last pair, -1, is the millisecond before the epoch: it has to round down to
// 23:59:59.999 of the previous day, where a division that truncates towards zero would land on
// 1970-01-01. The pair of March 2000 needs 29 February 2000 to be counted, as a century year
// divisible by 400 is a leap year.
TEST(JournalLine, InstantsRoundTripAcrossCalendarEdges) {
    const struct {
        const char* text;
        int64_t millis;
    } cases[] = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"2026-12-20T19:00:12.345Z", 1797793212345},
        {"2028-02-29T23:59:59.999Z", 1835481599999},
        {"2000-03-01T00:00:00.000Z", 951868800000},
        {"1969-12-31T23:59:59.999Z", -1},
    };
    for (const auto& c : cases) {
        int64_t parsed = 0;
        // An instant is 24 characters long, from the year to the Z, and the length given here
        // leaves out the terminator.
        EXPECT_TRUE(parseInstant(c.text, 24, parsed)) << c.text;
        EXPECT_EQ(parsed, c.millis) << c.text;
        // 24 characters and the terminating NUL that EXPECT_STREQ needs.
        char out[25];
        formatInstant(c.millis, out);
        EXPECT_STREQ(out, c.text);
    }
    // In turn: 29 February in a year that is no leap year, hour 24, a space for the T, no final Z,
    // a comma before the milliseconds, and month 13. The reading is strict on both the shape and
    // the calendar.
    for (const char* bad : {"2026-02-29T00:00:00.000Z", "2026-12-20T24:00:00.000Z", "2026-12-20 19:00:12.345Z",
                            "2026-12-20T19:00:12.345", "2026-12-20T19:00:12,345Z", "2026-13-01T00:00:00.000Z"}) {
        // Left without a value on purpose of the check: only the refusal counts, and nothing reads
        // the result.
        int64_t parsed;
        EXPECT_FALSE(parseInstant(bad, static_cast<int>(std::strlen(bad)), parsed)) << bad;
    }
}

// A line holds tab-separated fields: the instant, the race second (negative before the start), the
// event, the key as two hex digits or "--", and then the event's own details. Reading a line and
// formatting the record must give the same bytes, so there is just one spelling for a record. The
// lap line with 2147483647 and -2147483648 takes its figures to both ends of 32 bits.
TEST(JournalLine, EveryEventRoundTrips) {
    const char* lines[] = {
        "2026-12-20T18:00:00.000Z\t-3900\ttable\t--\t2\t72300\tnew\n",
        "2026-12-20T18:00:00.000Z\t-3900\tteam\t61\t1\t0\t99999\t0\t0\tRood%20&%20Wit%25\n",
        "2026-12-20T18:00:00.000Z\t-3900\tteam\t82\t2\t-3\t120\t700\t5000\tCaf%82\n",
        "2026-12-20T19:00:00.000Z\t-300\topen\t--\n",
        "2026-12-20T19:05:00.000Z\t0\tstart\t--\t72300\t2026-12-20T19:05:00.000Z\topen\n",
        "2026-12-20T19:15:00.120Z\t600\tlap\t61\t1\t600\t1\n",
        "2026-12-20T19:15:04.000Z\t604\tguard\t61\t4\t1\n",
        "2026-12-20T19:15:05.000Z\t605\tnokey\t7a\n",
        "2026-12-20T19:15:06.000Z\t606\tcorrection\t2d\n",
        "2026-12-20T19:15:07.000Z\t607\tundo\t61\t0\t600\t600\t1\n",
        "2026-12-20T19:15:08.000Z\t608\tundo\t61\t0\t-\t-\t2\n",
        "2026-12-20T19:15:09.000Z\t609\tpage\t3c\n",
        "2026-12-20T19:15:10.000Z\t610\tprint\t44\n",
        "2026-12-20T19:15:11.000Z\t611\tsavefail\t--\n",
        "2026-12-20T19:15:12.000Z\t612\trestored\t--\t3\n",
        "2026-12-21T08:10:00.000Z\t47100\tover\t61\t1\n",
        "2026-12-21T08:11:00.000Z\t47160\tclose\t--\n",
        "2026-12-20T19:15:00.000Z\t600\tlap\tff\t2147483647\t-2147483648\t30\n",
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t2\tNoord\n",
        "2026-12-20T19:20:01.000Z\t901\tterm\t--\t999999\tZuid_2-b\n",
        "2026-12-20T19:20:02.000Z\t902\tsuperseded\t61\t2\tNoord\n",
        "2026-12-20T19:20:03.000Z\t903\tsuperseded\t2d\t3\tbord\n",
    };
    for (const char* line : lines) {
        JournalRecord record;
        std::string text(line);
        // The parser is given the line without its newline, while the comparison below is with the
        // whole text, since the formatter adds the newline back.
        ASSERT_TRUE(parse(text.substr(0, text.size() - 1), record)) << line;
        char name[MaxJournalLineLength];
        // A team's name is read in its escaped form but formatted from plain text. Without the
        // decoding the percent signs would be escaped a second time: "Rood%20" would come out as
        // "Rood%2520".
        if (record.event == JournalEvent::Team) {
            ASSERT_GE(decodeJournalName(record.name, record.nameLength, name, sizeof name), 0) << line;
            record.name = name;
        }
        EXPECT_EQ(format(record), text);
    }
    // Lines of earlier versions, without a team or how a start was taken, still read.
    JournalRecord old;
    ASSERT_TRUE(parse("2026-12-20T19:15:00.120Z\t600\tlap\t61\t1\t600", old));
    // Team numbers start at 1, and a team line with number 0 is refused below, so 0 is free to
    // mean that the lap line named no team.
    EXPECT_EQ(old.team, 0);
    ASSERT_TRUE(parse("2026-12-20T19:05:00.000Z\t0\tstart\t--\t72300\t2026-12-20T19:05:00.000Z", old));
    EXPECT_EQ(old.startHow, StartHow::Unknown);
    // A name escape that is cut short or names a NUL is no team line.
    EXPECT_FALSE(parse("2026-12-20T18:00:00.000Z\t0\tteam\t61\t1\t0\t99999\t0\t0\tRood%2", old));
    EXPECT_FALSE(parse("2026-12-20T18:00:00.000Z\t0\tteam\t61\t1\t0\t99999\t0\t0\tRood%00", old));
    // Well formed except for the team number, which is 0.
    EXPECT_FALSE(parse("2026-12-20T18:00:00.000Z\t0\tteam\t61\t0\t0\t99999\t0\t0\tRood", old));
}

// Checks which field each detail ends up in, which a round trip cannot show: two fields swapped in
// both parser and formatter would still give back the same line.
TEST(JournalLine, DetailsAreRead) {
    JournalRecord record;
    ASSERT_TRUE(parse("2026-12-20T19:15:07.000Z\t607\tundo\t61\t0\t598\t600", record));
    EXPECT_EQ(record.event, JournalEvent::Undo);
    EXPECT_EQ(record.key, 0x61);
    EXPECT_EQ(record.raceSeconds, 607);
    EXPECT_EQ(record.laps, 0);
    // True because the line gives both figures of the lap taken back, its time and its mark. An
    // undo that took nothing back has "-" in both places. The lap count before them is the one
    // after the undo, here 0.
    EXPECT_TRUE(record.tookBackRecorded);
    EXPECT_EQ(record.lapTime, 598);
    EXPECT_EQ(record.lapMark, 600);
    // The last word is not one the format knows as a way of starting, and the line is read all the
    // same; the time of day and the instant do not depend on it.
    ASSERT_TRUE(parse("2026-12-20T19:05:00.000Z\t0\tstart\t--\t72300\t2026-12-20T19:05:00.000Z\textra", record));
    // 72300 seconds is 20:05:00 in the race's zone, while the instant beside it is 19:05:00 UTC.
    // The two are separate details of the line and are kept apart in the record.
    EXPECT_EQ(record.startTimeOfDay, 72300);
    EXPECT_EQ(record.startInstantMillis, 1797793500000);
    // The "--" in the key field reads as this value, so a line without a key cannot be taken for a
    // press of some key.
    EXPECT_EQ(record.key, JournalNoKey);
    // A term's board is in `station`, with no run or seq: it is no station's press.
    ASSERT_TRUE(parse("2026-12-20T19:20:00.000Z\t900\tterm\t--\t12\tNoord", record));
    EXPECT_EQ(record.event, JournalEvent::Term);
    EXPECT_EQ(record.term, 12u);
    EXPECT_STREQ(record.station, "Noord");
    EXPECT_EQ(record.seq, 0u);
    ASSERT_TRUE(parse("2026-12-20T19:20:02.000Z\t902\tsuperseded\t61\t2\tNoord", record));
    EXPECT_EQ(record.key, 0x61);
    EXPECT_EQ(record.term, 2u);
    EXPECT_STREQ(record.station, "Noord");
}

TEST(JournalLine, MalformedLinesAreRefused) {
    // Mostly lines that would be read but for one detail. Numbers have one spelling, so "+600" and
    // "-0" are refused though their values are in range. A time of day runs to 86399, which rules
    // out 86400. An undo has to give the lap's time and its mark together, so a single "-" is one
    // detail short.
    const char* bad[] = {
        "",
        "2026-12-20T19:15:00.000Z\t600\tlap\t61\t1",           // a detail missing
        "2026-12-20T19:15:00.000Z\t600\tlap\t61\t1\tx",        // not a number
        "2026-12-20T19:15:00.000Z\t600\tlaps\t61\t1\t600",     // unknown event
        "2026-12-20T19:15:00.000Z\t600\tlap\t6\t1\t600",       // one hex digit
        "2026-12-20T19:15:00.000Z\t600\tlap\t6A\t1\t600",      // upper-case hex
        "2026-12-20T19:15:00.000Z\t2147483648\tlap\t61\t1\t600",  // out of range
        "2026-12-20T19:15:00.000Z\t+600\tlap\t61\t1\t600",
        "2026-12-20T19:15:00.000Z\t-0\topen\t--",
        "2026-12-20T19:15:00.000Z\t600\tlap\t61\t1\t600\r",    // CR
        "2026-12-20T19:15:00.000Z 600 lap 61 1 600",
        "2026-12-20T19:15:00.000Z\t600\tundo\t61\t1\t-",
        "2026-12-20T19:05:00.000Z\t0\tstart\t--\t86400\t2026-12-20T19:05:00.000Z",
        "2026-12-20T19:15:00.000Z\t600\tnokey\t\xe9\xe9",
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t0\tNoord",         // terms count from 1
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t1000000\tNoord",   // past the highest
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t-2\tNoord",
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t2",                 // no board
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t2\t",
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t2\tNo%20rd",       // no station's name
        "2026-12-20T19:20:00.000Z\t900\tterm\t--\t2\tNoordNoordNoordNo",  // 17 bytes
        "2026-12-20T19:20:00.000Z\t900\tsuperseded\t61\tNoord\t2",
    };
    for (const char* line : bad) {
        JournalRecord record;
        EXPECT_FALSE(parse(line, record)) << line;
    }
}

// A jury line's request id comes after its kind's arguments, whichever kind
// (a late team's category then "-" where it has none); a line without one
// (an earlier version's, or the board's own F5) reads as 0.
TEST(JuryLine, TheRequestIdFollowsTheArgumentsOfEveryKind) {
    // The fields that the lines below share. The key field comes next and is part of each case,
    // because adding a team names a key where the other kinds have "--".
    const std::string at = "2026-12-20T20:00:00.000Z\t3300\tjury\t";
    const struct {
        std::string rest;           // after the key field, without a request id
        std::string beforeRequest;  // what comes between them where there is one
    } lines[] = {
        {"--\t1\taddlap\tjan\t-\t1\t2026-12-20T19:50:00.000Z", ""},
        {"--\t2\tremovelap\tjan\tgemist\t2\t2026-12-20T19:50:00.000Z", ""},
        {"--\t3\tmovelap\tjan\t-\t1\t2026-12-20T19:50:00.000Z\t2", ""},
        {"--\t4\tadjust\tjan\t-\t1\t-3", ""},
        {"73\t5\taddteam\tjan\t-\t3\tSierra%20Zuid", "\t-"},
        {"73\t5\taddteam\tjan\t-\t3\tSierra%20Zuid\tdames%20B", ""},
        {"--\t6\trename\tjan\t-\t3\tTango", ""},
        {"--\t7\twithdraw\tjan\t-\t2", ""},
        {"--\t8\trevoke\tjan\t-\t7", ""},
    };
    for (const auto& c : lines) {
        for (const std::string request : {"", "00c0ffee12345678", "ffffffffffffffff"}) {
            // Only a late team without a category needs something in between. Its line without a
            // request id simply ends after the name; with one, "-" holds the category's place, so
            // that the id is not read as the category.
            std::string line = at + c.rest + (request.empty() ? "" : c.beforeRequest + "\t" + request);
            JournalRecord record;
            ASSERT_TRUE(parse(line, record)) << line;
            // A request id is 16 lower-case hex digits and may use all 64 bits, as
            // ffffffffffffffff does, so it is compared as an unsigned number.
            EXPECT_EQ(record.request, request.empty() ? 0 : std::stoull(request, nullptr, 16)) << line;
            // Written back from plain texts, it is the same line.
            char by[64], reason[64], name[64], category[64];
            ASSERT_GE(decodeJournalName(record.by, record.byLength, by, sizeof by), 0);
            ASSERT_GE(decodeJournalName(record.reason, record.reasonLength, reason, sizeof reason), 0);
            record.by = by;
            // An empty reason is written as "-", since a field may not be left empty. It is turned
            // back into an empty text here, and the formatter has to write the "-" again.
            record.reason = std::strcmp(reason, "-") == 0 ? "" : reason;
            // Only adding and renaming a team carry a name. The kinds without one leave the
            // pointer null, and there is nothing to decode.
            if (record.name) {
                // Greater than 0, where the jury member's name and the reason above accept 0: a
                // team's name must have at least one byte.
                ASSERT_GT(decodeJournalName(record.name, record.nameLength, name, sizeof name), 0);
                record.name = name;
            }
            // A "-" that merely holds the place counts as no category and leaves the pointer null,
            // just as when the field is not there at all.
            EXPECT_EQ(record.category != nullptr, c.rest.find("dames") != std::string::npos) << line;
            if (record.category) {
                ASSERT_GT(decodeJournalName(record.category, record.categoryLength, category, sizeof category), 0);
                record.category = category;
            }
            EXPECT_EQ(format(record), line + "\n");
        }
        // Anything else in its place is no request id, and no jury line.
        for (const std::string bad : {"0000000000000000", "00C0FFEE12345678", "c0ffee", "00c0ffee123456789", "-"}) {
            JournalRecord record;
            // The placeholder goes in here too, so that the bad text stands in the id's place and
            // not in the category's, where it could be a valid name.
            EXPECT_FALSE(parse(at + c.rest + c.beforeRequest + "\t" + bad, record)) << c.rest << " with " << bad;
        }
    }
}

// The framework builds a new fixture for each test, and with it a new TestDirectory. The test that
// expects no journal at all depends on that, since the tests use one file name.
struct JournalFile : ::testing::Test {
    TestDirectory directory;
};

// Records by event name and line, as one string for a readable comparison.
std::string readAll(const char* path, std::string& problems) {
    // One reader serves the calls of all tests, so opening it has to start the line numbers and
    // the torn mark afresh.
    static JournalReader reader;
    std::string seen;
    JournalRead read = openJournalReader(reader, path);
    if (read == JournalRead::Missing) return "<missing>";
    JournalRecord record;
    // Only End stops the loop. A bad line is noted under its number and the reading goes on with
    // the next, so one damaged line does not cost the records after it.
    while ((read = nextJournalRecord(reader, record)) != JournalRead::End) {
        if (read == JournalRead::Record)
            seen += std::to_string(reader.lineNumber) + ":" + journalEventName(record.event) + " ";
        else
            problems += (read == JournalRead::BadLine ? "bad " : "failed ") + std::to_string(reader.lineNumber) + " ";
    }
    // Looked at after the loop, because whether the last line is torn is known only once the end
    // has been reached.
    if (reader.tornLastLine) problems += "torn";
    return seen;
}

TEST_F(JournalFile, BadLinesAreReportedByNumberAndATornLastLineIsSkipped) {
    writeFileBytes(JournalFileName,
                   "2026-12-20T19:00:00.000Z\t-300\topen\t--\n"
                   "garbage\n"
                   "2026-12-20T19:15:00.120Z\t600\tlap\t61\t1\t600\n"
                   "\n"
                   "2026-12-20T19:15:04.000Z\t604\tguard\t61\t4\n"
                   "2026-12-20T19:15:05.000Z\t605\tla");
    std::string problems;
    EXPECT_EQ(readAll(JournalFileName, problems), "1:open 3:lap 5:guard ");
    EXPECT_EQ(problems, "bad 2 bad 4 torn");

    static JournalTable table;
    ASSERT_TRUE(readJournal(JournalFileName, table));
    EXPECT_EQ(table.count, 3);
    // Runs alongside the records: entry 2 gives the file's line number of the third record.
    EXPECT_EQ(table.recordLine[2], 5);
    EXPECT_EQ(table.badLineCount, 2);
    EXPECT_EQ(table.badLines[0], 2);
    EXPECT_EQ(table.badLines[1], 4);
    EXPECT_TRUE(table.tornLastLine);
    // The list has no spare entries behind the count, so going through it by either one gives the
    // same records.
    EXPECT_EQ(table.records.size(), static_cast<size_t>(table.count));
}

TEST_F(JournalFile, AnOverlongLineIsOneBadLineAndReadingGoesOn) {
    std::string longLine(200000, 'x');
    writeFileBytes(JournalFileName, longLine + "\n2026-12-20T19:15:05.000Z\t605\tnokey\t7a\n" + longLine);
    std::string problems;
    EXPECT_EQ(readAll(JournalFileName, problems), "2:nokey ");
    EXPECT_EQ(problems, "bad 1 torn");
}

// No file and an empty file are different answers. The first makes the reading fail with `missing`
// set; the second is a journal that was read and has no records, and an end without any line
// before it is not torn.
TEST_F(JournalFile, AMissingOrEmptyJournal) {
    static JournalTable table;
    EXPECT_FALSE(readJournal(JournalFileName, table));
    EXPECT_TRUE(table.missing);
    writeFileBytes(JournalFileName, "");
    ASSERT_TRUE(readJournal(JournalFileName, table));
    EXPECT_EQ(table.count, 0);
    EXPECT_FALSE(table.tornLastLine);
}

TEST_F(JournalFile, ANewRaceArchivesTheOldJournalAndMayRecordItsPlannedStart) {
    const std::string old = "2026-12-20T19:00:00.000Z\t0\topen\t--\n";
    writeFileBytes(JournalFileName, old);
    // 2026-12-27T19:00:00Z, 20:00 in the race's zone.
    static GroupTable prepared;
    // lastGroup is an index and not a count: 1 stands for two groups, and -1, used further down,
    // for none.
    prepared.lastGroup = 1;
    prepared.groups[0] = Group{0, NoFastestLap, 0, 'a', 0, "Rood & Wit"};
    prepared.groups[1] = Group{0, NoFastestLap, 0, 0x82, 0, "Caf\x82 100%"};
    ASSERT_TRUE(startNewJournal("kavrol-20261220-2100.log", prepared, 72000, true, 1798398000000));
    EXPECT_EQ(readFileBytes("kavrol-20261220-2100.log"), old);
    static JournalTable table;
    ASSERT_TRUE(readJournal(JournalFileName, table));
    // One table line, a team line for each of the two groups, and the planned start.
    ASSERT_EQ(table.count, 4);
    EXPECT_EQ(table.records[0].event, JournalEvent::Table);
    EXPECT_EQ(table.records[0].count, 2);
    EXPECT_EQ(table.records[1].event, JournalEvent::Team);
    EXPECT_EQ(table.records[3].event, JournalEvent::Start);
    EXPECT_EQ(table.records[3].startTimeOfDay, 72000);
    EXPECT_EQ(table.records[3].startInstantMillis, 1798398000000);
    EXPECT_EQ(table.records[3].startHow, StartHow::Planned);
    // The names are kept byte for byte, escaped where they are not plain.
    std::string text = readFileBytes(JournalFileName);
    EXPECT_NE(text.find("\tteam\t61\t1\t0\t99999\t0\t0\tRood%20&%20Wit\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tteam\t82\t2\t0\t99999\t0\t0\tCaf%82%20100%25\n"), std::string::npos) << text;
    static RaceRecord race;
    clearRaceRecord(race);
    static JournalReader reader;
    // Opening answers with Record when the journal can be read; the records themselves come from
    // the calls after it. They are applied in file order, so that the table line and the team
    // lines come before the start.
    ASSERT_EQ(openJournalReader(reader, JournalFileName), JournalRead::Record);
    JournalRecord record;
    while (nextJournalRecord(reader, record) == JournalRead::Record) applyJournalRecord(race, record, reader.lineNumber);
    ASSERT_EQ(race.teamCount, 2);
    // `order` holds team slots by place, so the second place is looked up through it and not by
    // the slot's own number.
    EXPECT_STREQ(race.teams[race.order[1]].name, "Caf\x82 100%");
    EXPECT_TRUE(race.hasStart);
    closeRaceJournal();

    // An archive name in use is refused and nothing changes.
    std::string current = readFileBytes(JournalFileName);
    EXPECT_EQ(archiveJournal("kavrol-20261220-2100.log"), JournalArchive::TargetExists);
    // The old journal is set aside before a new one is written. With the archive name taken that
    // step fails, and the call gives up without touching the current journal, which the next line
    // compares byte for byte.
    EXPECT_FALSE(startNewJournal("kavrol-20261220-2100.log", prepared, 0, false, 0));
    EXPECT_EQ(readFileBytes(JournalFileName), current);
    EXPECT_EQ(archiveJournal("kavrol-20261221-0900.log"), JournalArchive::Archived);
    // The call before has moved the journal away, so there is nothing left to archive. That is a
    // different answer from a name in use, and starting a new journal below succeeds all the same.
    EXPECT_EQ(archiveJournal("kavrol-20261221-0901.log"), JournalArchive::NoJournal);
    prepared.lastGroup = -1;
    EXPECT_TRUE(startNewJournal("kavrol-20261221-0902.log", prepared, 0, false, 0));
    EXPECT_NE(readFileBytes(JournalFileName).find("\ttable\t--\t0\t0\tnew\n"), std::string::npos);
}

}  // namespace

// The follower keeps its place in the file between calls. Here the file at that place now belongs
// to another race, and neither the inode nor a shrunken size gives it away. The follower has to
// notice, drop the race it had and read from the first line; one team with key b shows that
// nothing of the first race stayed.
TEST(JournalFollow, AJournalWrittenAnewUnderTheSameInodeIsReadFromItsStart) {
    TestDirectory directory;
    const std::string first =
        "2026-12-20T09:00:00.000Z\t-3600\ttable\t--\t1\t36000\tnew\n"
        "2026-12-20T09:00:00.000Z\t-3600\tteam\t61\t1\t0\t99999\t0\t0\tAlfa\n";
    const std::string second =
        "2026-12-21T09:00:00.000Z\t-3600\ttable\t--\t1\t36000\tnew\n"
        "2026-12-21T09:00:00.000Z\t-3600\tteam\t62\t1\t0\t99999\t0\t0\tBravo%20Boys%20met%20een%20lange%20naam\n"
        "2026-12-21T09:00:00.000Z\t-3600\tstart\t--\t36000\t2026-12-21T10:00:00.000Z\tplan\n";
    std::ofstream(JournalFileName, std::ios::binary | std::ios::trunc) << first;
    static RaceRecord race;
    static JournalFollower follower;
    // The follower is static, so it is reset to the state of one that has read nothing; its first
    // call then reports Restarted.
    follower = JournalFollower{};
    EXPECT_EQ(followJournal(follower, race, JournalFileName, nullptr), FollowResult::Restarted);
    ASSERT_EQ(race.teamCount, 1);
    EXPECT_EQ(race.teams[race.order[0]].key, 'a');
    // Truncated and written again in place: the same inode, a longer file.
    std::ofstream(JournalFileName, std::ios::binary | std::ios::trunc) << second;
    EXPECT_EQ(followJournal(follower, race, JournalFileName, nullptr), FollowResult::Restarted);
    ASSERT_EQ(race.teamCount, 1);
    EXPECT_EQ(race.teams[race.order[0]].key, 'b');
    EXPECT_TRUE(race.hasStart);
}

namespace {

// The race is in the latest term its journal names: the higher number, of
// one number the board whose name sorts last; a term learned late, or a key
// of a superseded board, changes nothing, and no term moves a lap.
TEST(RaceTerm, TheRaceIsInTheLatestTermItsJournalNames) {
    // Each case's lines go between two laps of the same team. The two cases with one term number
    // differ only in which takeover comes first, and both end with Zuid: the name decides and not
    // the order of arrival.
    const struct {
        const char* what;
        const char* lines;  // between the race's first lap and its second
        uint32_t number;
        const char* board;
    } cases[] = {
        {"no term line: the first board's", "", 1, "bord"},
        {"a takeover", "2026-12-20T10:30:00.000Z\t1800\tterm\t--\t2\tNoord\n", 2, "Noord"},
        {"two takeovers",
         "2026-12-20T10:30:00.000Z\t1800\tterm\t--\t2\tNoord\n"
         "2026-12-20T10:40:00.000Z\t2400\tterm\t--\t3\tZuid\n",
         3, "Zuid"},
        {"an earlier term learned late",
         "2026-12-20T10:40:00.000Z\t2400\tterm\t--\t3\tZuid\n"
         "2026-12-20T10:41:00.000Z\t2460\tterm\t--\t2\tNoord\n",
         3, "Zuid"},
        {"two takeovers of one term, Zuid's first",
         "2026-12-20T10:30:00.000Z\t1800\tterm\t--\t2\tZuid\n"
         "2026-12-20T10:31:00.000Z\t1860\tterm\t--\t2\tNoord\n",
         2, "Zuid"},
        {"two takeovers of one term, Noord's first",
         "2026-12-20T10:30:00.000Z\t1800\tterm\t--\t2\tNoord\n"
         "2026-12-20T10:31:00.000Z\t1860\tterm\t--\t2\tZuid\n",
         2, "Zuid"},
        {"a superseded board's key", "2026-12-20T10:30:00.000Z\t1800\tsuperseded\t61\t5\tWest\n", 1, "bord"},
    };
    // The race up to its first lap, at 1200 seconds. The closing lap of 1800 seconds ends at 3000,
    // so a term line that disturbed the lap count or the mark would show in both figures.
    const std::string opening =
        "2026-12-20T09:00:00.000Z\t-3600\ttable\t--\t1\t36000\tnew\n"
        "2026-12-20T09:00:00.000Z\t-3600\tteam\t61\t1\t0\t99999\t0\t0\tAlfa\n"
        "2026-12-20T09:00:00.000Z\t-3600\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\tplan\n"
        "2026-12-20T10:20:00.000Z\t1200\tlap\t61\t1\t1200\t1\n";
    const std::string closing = "2026-12-20T10:50:00.000Z\t3000\tlap\t61\t2\t1800\t1\n";
    static RaceRecord race;
    for (const auto& c : cases) {
        // The record is static and shared by the cases; uncleared, it would bring the term and the
        // laps of the case before.
        clearRaceRecord(race);
        std::string all = opening + c.lines + closing;
        // Takes the text apart at its newlines. The closing lap ends in one, so the search always
        // finds an end; the newline itself is left out of what is parsed.
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            JournalRecord record;
            ASSERT_TRUE(parse(all.substr(at, end - at), record)) << c.what << ": " << all.substr(at, end - at);
            applyJournalRecord(race, record, 0);
            at = end + 1;
        }
        EXPECT_EQ(race.term.number, c.number) << c.what;
        EXPECT_STREQ(race.term.board, c.board) << c.what;
        ASSERT_EQ(race.teamCount, 1) << c.what;
        EXPECT_EQ(race.teams[race.order[0]].laps, 2) << c.what;
        EXPECT_EQ(race.teams[race.order[0]].lastLapMark, 3000) << c.what;
    }
}

}  // namespace

namespace {

// One step of a jury's chain: a bonus of `bonus` laps (a power of two, so
// that the sum tells which count), or the revocation of decision `revokes`.
struct JuryStep {
    int32_t bonus;
    int32_t revokes;
};

struct RevocationChain {
    const char* what;
    std::vector<JuryStep> steps;  // decisions 1, 2, ... in journal order
    int32_t counted;              // the sum of the bonuses that count
};

// Builds a decision's line with the journal's own formatter. The id goes in `count`, and that is
// the number a later revocation names. Fields not set here stay zero or null, which stands for a
// detail that is not given.
std::string juryLine(int id, const JuryStep& step, int64_t instant) {
    static const char* const Names[] = {"jury"};
    JournalRecord d = {};
    d.instantMillis = instant;
    d.raceSeconds = 700 + id;
    d.event = JournalEvent::Jury;
    d.key = JournalNoKey;
    d.count = id;
    d.by = Names[0];
    d.team = 1;
    if (step.revokes > 0) {
        d.juryKind = JuryKind::Revoke;
        d.revokes = step.revokes;
    } else {
        d.juryKind = JuryKind::Adjust;
        d.laps = step.bonus;
    }
    char out[MaxJournalLineLength];
    int n = formatJournalLine(d, out, sizeof out);
    // A failed format gives an empty text, as a negative number cast to a size would be an
    // enormous length.
    return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace

// Every reader settles a chain of revocations alike, as the journal's order
// gives it: a revocation in force takes back what it names, so revoking a
// revocation brings back what that one took back; one naming itself or a
// later decision counts for nothing. The readers: the start-up reading
// (lapboard-admin's and lapboard-web's too), the board's own opening and its
// kept journal, and the follower, read whole and as the journal grows line by
// line (where each revocation arrives after the decisions it settles).
TEST(Revocations, AChainSettlesAlikeInEveryReader) {
    // A chain is easiest to settle from its end. In the chain of four, decision 6 takes back 5, so
    // 4 stands and takes back 2, so bonus 1 counts again; with the 2 of decision 3 the sum is 3.
    // In the last chain, 7 takes back 4, so bonus 1 returns, while 5 still takes back bonus 2: 1 +
    // 4 + 8 = 13.
    const RevocationChain chains[] = {
        {"a bonus and its revocation", {{1, 0}, {0, 1}}, 0},
        {"a revocation revoked: the bonus counts again", {{1, 0}, {0, 1}, {0, 2}}, 1},
        {"a chain of three revocations", {{1, 0}, {0, 1}, {0, 2}, {0, 3}}, 0},
        {"a chain of four, with a bonus between", {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {0, 4}, {0, 5}}, 3},
        {"two revocations of one bonus: revoking one leaves the other", {{1, 0}, {0, 1}, {0, 1}, {0, 2}}, 0},
        {"both revoked: the bonus counts", {{1, 0}, {0, 1}, {0, 1}, {0, 2}, {0, 3}}, 1},
        {"a revocation of a revocation that was revoked", {{1, 0}, {2, 0}, {0, 1}, {0, 3}, {0, 4}}, 2},
        {"one naming its own id counts for nothing", {{1, 0}, {0, 2}}, 1},
        {"one naming a later id counts for nothing", {{0, 2}, {1, 0}}, 1},
        {"revoking a revocation that named nothing real", {{1, 0}, {0, 3}, {2, 0}, {0, 2}}, 3},
        {"a revocation of the first of three bonuses", {{1, 0}, {2, 0}, {4, 0}, {0, 1}, {0, 2}, {8, 0}, {0, 4}}, 13},
    };
    for (const RevocationChain& chain : chains) {
        // A new directory for each chain, so that no journal or standings file of the chain before
        // can take part in the reading.
        TestDirectory directory;
        const int64_t start = 1798398000000;  // 2026-12-27T19:00:00Z, 20:00 in the race's zone
        std::vector<std::string> lines = {
            "2026-12-27T18:00:00.000Z\t-3600\ttable\t--\t1\t72000\tnew\n",
            "2026-12-27T18:00:00.000Z\t-3600\tteam\t61\t1\t0\t99999\t0\t0\tAlfa\n",
            "2026-12-27T18:00:00.000Z\t-3600\tstart\t--\t72000\t2026-12-27T19:00:00.000Z\tplan\n",
            "2026-12-27T19:10:00.000Z\t600\tlap\t61\t1\t600\t1\n",
        };
        // Ids count from 1, as the chains refer to them, and the instants lie a second apart from
        // 700 seconds on, after the team's lap at 600.
        for (size_t i = 0; i < chain.steps.size(); i++)
            lines.push_back(juryLine(static_cast<int>(i + 1), chain.steps[i], start + 700000 + 1000LL * static_cast<int64_t>(i)));
        std::string journal;
        for (const std::string& line : lines) journal += line;
        static GroupTable file;
        file.lastGroup = 0;
        // The standings have the one lap plus the bonuses that count, as the journal does. Figures
        // that disagree with the journal could be taken for an edit by hand, and the test would
        // then be about that.
        file.groups[0] = Group{1 + chain.counted, 600, 600, 'a', 600, "Alfa"};
        const int32_t fileStart = 72000;
        std::map<std::string, int32_t> figures;
        auto bonusOf = [](const RaceRecord& race) {
            int s = teamSlotOf(race, 1, JournalNoKey);
            // A team that is not found gives -1000, a sum that none of the chains expects, so the
            // reader fails the comparison instead of passing where 0 is right.
            return s < 0 ? -1000 : race.teams[s].adjustLaps;
        };

        writeFileBytes(JournalFileName, journal);
        static RaceRecord race;
        RaceReading reading = replayRaceJournal(race, file, fileStart, start + 3600000);
        EXPECT_EQ(reading.journal, JournalRelation::ThisRace) << chain.what;
        figures["the start-up reading"] = bonusOf(race);
        // The same record goes through the start-up reading, this one and the follower without
        // being cleared here, so each has to begin the race anew.
        replayJournalText(race, journal.data(), static_cast<long long>(journal.size()), nullptr, nullptr);
        figures["the text replay"] = bonusOf(race);
        static JournalFollower follower;
        follower = JournalFollower{};
        followJournal(follower, race, JournalFileName, nullptr);
        figures["the follower, read whole"] = bonusOf(race);

        // Back to an empty journal and a follower that has read nothing, so that the growing
        // starts from zero lines.
        writeFileBytes(JournalFileName, "");
        follower = JournalFollower{};
        static RaceRecord grown;
        std::string sofar;
        for (const std::string& line : lines) {
            sofar += line;
            writeFileBytes(JournalFileName, sofar);
            // Followed after each added line, so a revocation comes in when the decisions before
            // it have already been counted. The follower has to take back or restore their bonuses
            // in a race that is under way.
            followJournal(follower, grown, JournalFileName, nullptr);
        }
        figures["the follower, line by line"] = bonusOf(grown);

        // The board opens the race: its picture comes from its kept journal.
        fakeClockMillis = start + 3600000;
        writeFileBytes(StandingsFileName, "72000%\na%Alfa%" + std::to_string(1 + chain.counted) + "%600%600%600%\n");
        // The standings are loaded first because opening the journal needs what the loading tells
        // about the start time.
        LoadResult loaded = loadStandings();
        ASSERT_EQ(loaded.exitStatus, 0) << chain.what;
        openRaceJournal(loaded.startTimeTaken);
        figures["the board's opening"] = bonusOf(liveRace);
        static RaceRecord kept;
        ASSERT_TRUE(replayKeptJournal(kept, nullptr)) << chain.what;
        figures["the board's kept journal"] = bonusOf(kept);
        // The board's journal is closed before this round's directory goes, and the next chain
        // opens its own.
        closeRaceJournal();

        // Compared at the end and by name, so that one failing reader is named and the others are
        // still checked.
        for (const auto& [reader, counted] : figures) EXPECT_EQ(counted, chain.counted) << chain.what << ": " << reader;
    }
}
