// A counting station in process: the real start-up and passes of
// `lapboard --station` with the fake console, clock, files and randomness,
// the station's real client on loopback, and a board played by the test on
// the real endpoint: it signs its answers, keeps a journal of its own and
// journals each new press it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/operator_feedback.h"
#include "app/station_mode.h"
#include "display/scoreboard_layout.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/fake/fake_random.h"
#include "platform/fake/file_faults.h"
#include "platform/fake/journal_faults.h"
#include "platform/fake/test_socket.h"
#include "platform/platform_clock.h"
#include "platform/station_endpoint.h"
#include "race/journal.h"
#include "race/race_state.h"
#include "race/station_keys.h"
#include "stations/clock_sync.h"
#include "stations/messages.h"
#include "stations/press_queue.h"
#include "stations/signing.h"
#include "stations/station_side.h"
#include "tests/test_directory.h"

namespace {

constexpr int64_t StartMillis = FakeDayMillis + 10 * 3600 * 1000LL;  // the race began at 10:00
const char* const Challenge = "00112233445566778899aabbccddeeff";
// The board's journal as it opened the race: two teams on keys a and b.
const char* const Opening =
    "2026-12-20T10:00:00.000Z\t1000000000\ttable\t--\t2\t36000\tnew\n"
    "2026-12-20T10:00:00.000Z\t1000000000\tteam\t61\t1\t0\t99999\t0\t0\tRed%20Runners\n"
    "2026-12-20T10:00:00.000Z\t1000000000\tteam\t62\t2\t0\t99999\t0\t0\tBlue%20Team\n"
    "2026-12-20T10:00:00.000Z\t0\tstart\t--\t36000\t2026-12-20T10:00:00.000Z\tplan\n";
// Another race's journal, as a board that took over with another record has it.
const char* const OtherOpening =
    "2026-12-20T11:00:00.000Z\t1000000000\ttable\t--\t1\t39600\tnew\n"
    "2026-12-20T11:00:00.000Z\t1000000000\tteam\t61\t1\t0\t99999\t0\t0\tRed%20Runners\n"
    "2026-12-20T11:00:00.000Z\t0\tstart\t--\t39600\t2026-12-20T11:00:00.000Z\tplan\n";

StationRequest request;  // large: the body

// The keys made of a seed filled with one letter: the board's 'B', the
// stations' their name's first.
struct KeyPair {
    uint8_t seed[StationKeyBytes];
    uint8_t secret[SigningKeyBytes];
    uint8_t publicKey[StationKeyBytes];
    uint8_t pin[BoardPinBytes];
};

KeyPair keysOf(char letter) {
    KeyPair keys;
    std::memset(keys.seed, letter, sizeof keys.seed);
    keyPairOfSeed(keys.seed, keys.publicKey, keys.secret);
    boardPinOf(keys.publicKey, keys.pin);
    return keys;
}

std::string hexText(const uint8_t* bytes, size_t length) {
    std::string hex(2 * length + 1, '\0');
    hexOf(bytes, length, &hex[0]);
    hex.resize(2 * length);
    return hex;
}

// The race's table as the board hands it on: its own key, Noord's and Zuid's.
std::string raceTable() {
    StationKeys keys = {};
    keys.hasBoard = true;
    KeyPair board = keysOf('B'), noord = keysOf('N'), zuid = keysOf('Z');
    std::memcpy(keys.boardKey, board.publicKey, StationKeyBytes);
    keys.boardAddedMillis = FakeDayMillis;
    addStationKey(keys, "Noord", noord.publicKey, FakeDayMillis);
    addStationKey(keys, "Zuid", zuid.publicKey, FakeDayMillis);
    char text[2048];
    int length = formatStationKeys(keys, text, sizeof text);
    return std::string(text, static_cast<size_t>(length));
}

int64_t realMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Station : ::testing::Test {
    TestDirectory directory;
    KeyPair noord = keysOf('N');
    // Who signs the board's answers, with the key of which seed, and the
    // table it hands on.
    char signedBy = 'B';
    std::string signer;
    std::string table = raceTable();
    int tablesHandedOn = 0;
    // The board the test plays.
    std::string journal = Opening;
    uint32_t highest = 0;          // the station's highest press journalled
    int laps[3] = {0, 0, 0};       // by team number
    int marks[3] = {0, 0, 0};
    uint64_t run = 0;
    int syncs = 0;                 // signed syncs answered
    std::vector<SyncPress> presses;  // every press sent, resends too
    std::vector<KeyOutcome> verdicts;  // given with the next answer to presses, one a press
    long long shown = -1;          // the journal's bytes the board sends and reports; -1 for all
    RaceTerm term = {1, "bord"};   // the board's term, as its answers carry it
    RaceTerm superseded = {};      // the later term its answers name; number 0 for none
    std::vector<RaceTerm> termsSent;  // the term each signed sync carried
    bool started = false;
    // The board's clock runs on the monotonic clock from `boardBase`: its
    // own, apart from the station's wall clock (clockMillis()), which a
    // test may set anywhere.
    int64_t boardBase = 0;
    // The board times each press as a board does: its stamp plus its boot's
    // offset, from the samples of that boot's exchanges (or, for a boot it
    // has none of, what the station says of it).
    std::map<std::string, ClockSamples> clocks;
    struct Journalled {
        SyncPress press;
        PressTiming timing;
        int64_t instant;
    };
    std::vector<Journalled> journalled;
    bool stalled = false;          // the link stalls: requests wait unread
    int holdAnswers = 0;           // the next so many sync answers are held back, not sent
    struct HeldAnswer {
        int id;
        std::string nonce, text;
    };
    std::vector<HeldAnswer> heldAnswers;
    std::vector<std::string> bootsSeen;  // boots[0] of every sync

    int64_t boardNow() { return monotonicMillis() + boardBase; }

    void SetUp() override {
        resetFileFaults();
        resetJournalFaults();
        fakeRandomFails = false;
        fakeTimeOfDay = 10 * 3600 + 60;
        fakeMonotonicOffsetMillis = 0;
        fakeMonotonicMillis = FakeMonotonicFollowsSystem;
        boardBase = StartMillis + 60000 - monotonicMillis();
        clearKeyScript();
        currentPage = 0;
        char problem[200] = "";
        ASSERT_TRUE(openStationEndpoint("127.0.0.1", 0, problem, sizeof problem)) << problem;
    }
    void TearDown() override {
        if (started) stopStationSide();
        closeStationEndpoint();
        resetFileFaults();
        resetJournalFaults();
        fakeRandomFails = false;
    }
    // The station paired as Noord, started against the board.
    void start() {
        char code[PairingCodeCapacity], url[64];
        formatPairingCode("Noord", noord.seed, keysOf('B').pin, code);
        std::snprintf(url, sizeof url, "http://127.0.0.1:%d", stationEndpointPort());
        startStation(url, code);
        started = true;
    }
    // Started, and a first sync answered: the station may send presses.
    void connect() {
        start();
        ASSERT_TRUE(passUntil([&] { return syncs > 0 && link() == "station Noord: verbonden"; })) << link();
    }
    // Connected, and the board has told this boot's offset, which the press log keeps.
    void connectAndTold() {
        connect();
        ASSERT_TRUE(passUntil([&] { return readFileBytes(QueueFileName).find("\noffset\t") != std::string::npos; }));
    }

    // The line the board journals for a press: a lap of its team, or no team.
    std::string pressLine(const SyncPress& press, int64_t instantMillis) {
        char instant[25], runText[RunTextLength + 1], line[200];
        formatInstant(instantMillis, instant);
        formatRun(run, runText);
        int seconds = static_cast<int>((instantMillis - StartMillis) / 1000);
        int team = press.key == 'a' ? 1 : press.key == 'b' ? 2 : 0;
        if (team && !press.undo) {
            laps[team]++;
            std::snprintf(line, sizeof line, "%s\t%d\tlap\t%02x\t%d\t%d\t%d\tNoord\t%s\t%u\n", instant, seconds,
                          press.key, laps[team], seconds - marks[team], team, runText, press.seq);
            marks[team] = seconds;
        } else {
            std::snprintf(line, sizeof line, "%s\t%d\tnokey\t%02x\tNoord\t%s\t%u\n", instant, seconds, press.key,
                          runText, press.seq);
        }
        return line;
    }
    // Every request waiting at the board, answered as a board answers.
    void serveBoard() {
        if (stalled) return;
        while (nextStationRequest(request)) {
            if (std::strcmp(request.target, HelloPath) == 0) {
                std::string hello = writeHello(Challenge);
                answerStationRequest(request.id, 200, "application/json", hello.data(), static_cast<int>(hello.size()));
                continue;
            }
            int64_t received = boardNow();
            EXPECT_TRUE(signatureMatches(noord.publicKey, request.signature, "POST", SyncPath, request.time,
                                         request.nonce, Challenge, request.body, request.bodyLength));
            static SyncRequest in;
            ASSERT_TRUE(readSyncRequest(request.body, request.bodyLength, in));
            ASSERT_GE(in.bootCount, 1);
            run = in.run;
            syncs++;
            termsSent.push_back(in.term);
            bootsSeen.push_back(in.boots[0].id);
            ClockSamples& own = clocks[in.boots[0].id];
            ClockSample sample;
            if (in.sample.present &&
                clockSampleOf(in.sample.sent, in.sample.received, in.sample.answered, in.sample.came, sample))
                addClockSample(own, sample);
            static SyncVerdict given[MaxPressesPerRequest];
            int count = 0;
            for (int i = 0; i < in.pressCount; i++) {
                const SyncPress& p = in.presses[i];
                presses.push_back(p);
                if (p.seq <= highest) continue;
                const SyncBoot& boot = in.boots[p.boot];
                ClockOffset known;
                PressTiming timing = {};
                if (clocks.count(boot.id) && bestClockOffset(clocks[boot.id], known))
                    timing = {true, p.stamp, known.offset, known.uncertainty, false};
                else if (boot.hasOffset)
                    timing = {true, p.stamp, boot.offset, boot.uncertainty, boot.estimated};
                else
                    break;  // not mapped: it waits, as at a board
                journalled.push_back({p, timing, p.stamp + timing.offset});
                journal += pressLine(p, p.stamp + timing.offset);
                highest = p.seq;
                if (!verdicts.empty()) {
                    given[count++] = {p.seq, verdicts.front()};
                    verdicts.erase(verdicts.begin());
                }
            }
            static SyncAnswer answer;
            answer = {};
            std::string visible = shown < 0 ? journal : journal.substr(0, static_cast<size_t>(shown));
            long long size = static_cast<long long>(visible.size());
            bool continues = in.from <= size && in.tail == tailDigest(visible.data(), static_cast<int>(in.from));
            answer.restart = in.from > 0 && !continues;
            answer.offset = continues ? in.from : 0;
            answer.journal = visible.substr(static_cast<size_t>(answer.offset));
            answer.size = size;
            answer.acked = highest;
            answer.hasReceived = true;
            answer.received = received;
            ClockOffset known;
            if (bestClockOffset(own, known)) {
                answer.hasClockOffset = true;
                answer.clockOffset = known.offset;
                answer.clockUncertainty = known.uncertainty;
            }
            answer.term = term;
            answer.superseded = superseded;
            if (in.keys != digestHex(table.data(), table.size())) {
                answer.keys = table;
                tablesHandedOn++;
            }
            answer.signer = signer;
            answer.time = boardNow();
            if (holdAnswers > 0 && in.pressCount > 0) {
                // Held on the way: the board sent it, the station gets it later.
                holdAnswers--;
                heldAnswers.push_back({request.id, request.nonce, writeSyncAnswer(answer, given, count)});
                continue;
            }
            send(request.id, request.nonce, writeSyncAnswer(answer, given, count));
        }
    }
    void send(int id, const std::string& nonce, const std::string& text) {
        char signature[SignatureHexLength + 1];
        KeyPair signing = keysOf(signedBy);
        signAnswer(signing.secret, signer.c_str(), nonce.c_str(), 200, text.data(), static_cast<int>(text.size()),
                   signature);
        answerStationRequest(id, 200, "application/json", text.data(), static_cast<int>(text.size()), signature);
    }
    // The answers held on the way, delivered now.
    void releaseAnswers() {
        for (HeldAnswer& held : heldAnswers) send(held.id, held.nonce, held.text);
        heldAnswers.clear();
    }
    // The station's passes, the board answering in between, until `done`
    // holds; false when it still does not after a generous while.
    template <typename Done>
    bool passUntil(Done done) {
        for (int64_t end = realMillis() + 10000; realMillis() < end;) {
            runStationPass();
            serveBoard();
            if (done()) return true;
            testReadable(stationEndpointDescriptor(), 2);
        }
        return false;
    }
    void press(const std::string& keys) {
        feedKeys(keys.data(), static_cast<int>(keys.size()));
        runStationPass();
    }
    // A press and the board's clock just before and after it: its true instant lies between.
    struct Pressed {
        int64_t before, after;
    };
    Pressed timedPress(const std::string& key) {
        int64_t before = boardNow();
        press(key);
        return {before, boardNow()};
    }
    // Whether the press journalled as `seq` was timed between `when`'s bounds,
    // widened by the uncertainty it was journalled with.
    ::testing::AssertionResult timedAt(uint32_t seq, const Pressed& when) {
        for (const Journalled& j : journalled)
            if (j.press.seq == seq) {
                int64_t slack = j.timing.uncertainty;
                if (j.instant >= when.before - slack && j.instant <= when.after + slack)
                    return ::testing::AssertionSuccess();
                return ::testing::AssertionFailure()
                       << "press " << seq << " timed " << (j.instant - when.before) << " ms after it was made (made within "
                       << (when.after - when.before) << " ms, uncertainty " << slack << " ms)";
            }
        return ::testing::AssertionFailure() << "press " << seq << " was not journalled";
    }
    // Passes with the board silent, for a while of real time: requests go out and wait.
    void passesWhileStalled() {
        for (int i = 0; i < 20; i++) {
            runStationPass();
            testReadable(stationEndpointDescriptor(), 5);
        }
    }
    // The press log with every line of this boot rewritten as of boot `as`:
    // the presses and offsets of a boot before a restart. This boot is
    // the one of the log's first offset line.
    void pressLogOfAnEarlierBoot(const std::string& as) {
        std::string log = readFileBytes(QueueFileName);
        size_t line = log.find("\noffset\t");
        ASSERT_NE(line, std::string::npos) << "no offset line in the press log:\n" << log;
        size_t from = line + 8;
        std::string boot = log.substr(from, log.find('\t', from) - from);
        for (size_t at; (at = log.find("\t" + boot + "\t")) != std::string::npos;) log.replace(at + 1, boot.size(), as);
        writeFileBytes(QueueFileName, log);
    }
    std::string link() { return fakeShownPicture.links[0]; }
    // A line the operator saw, or a text too long for one line on the two
    // it was wrapped onto (its start on the newer).
    bool said(const std::string& text) {
        for (int i = 0; i < feedbackTable.count; i++) {
            std::string line = feedbackTable.lines[i].text;
            if (line == text) return true;
            if (i + 1 < feedbackTable.count && line + " " + feedbackTable.lines[i + 1].text == text) return true;
        }
        return false;
    }
    std::string lines() {
        std::string all;
        for (int i = 0; i < feedbackTable.count; i++) all += std::string(feedbackTable.lines[i].text) + "\n";
        return all;
    }
};

TEST_F(Station, APressIsKeptBeforeItIsSentAndDoneOnceTheReplicaHoldsIt) {
    connect();
    // The board acknowledges the press but sends its journal without it.
    shown = static_cast<long long>(journal.size());
    press("a");
    // In the press log before any answer: "1 97 lap MONO BOOT WALL".
    std::string queue = readFileBytes(QueueFileName);
    EXPECT_EQ(queue.substr(queue.find('\n') + 1, 9), "1\t97\tlap\t") << queue;
    // Not done while the replica lacks it: sent again, and still waiting.
    ASSERT_TRUE(passUntil([&] { return presses.size() >= 3; }));
    EXPECT_EQ(link(), "station Noord: verbonden / 1 in wachtrij");
    shown = -1;
    ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden"; })) << link();
    for (const SyncPress& p : presses) {
        EXPECT_EQ(p.seq, 1u);
        EXPECT_EQ(p.key, 'a');
        EXPECT_FALSE(p.undo);
        // Every resend carries the press's own stamp, of its own boot.
        EXPECT_EQ(p.stamp, presses[0].stamp);
        EXPECT_EQ(p.boot, 0);
    }
    // The replica is the board's journal, and the station's board its replay.
    EXPECT_EQ(readFileBytes(JournalFileName), journal);
    EXPECT_STREQ(groupTable.groups[0].name, "Red Runners");
    EXPECT_EQ(groupTable.groups[0].laps, 1);
}

// "-" and a key at the station are one undo press; the correction is
// armed, cancelled and lapses as at the board's own keyboard.
struct CorrectionCase {
    const char* what;
    const char* keys;      // fed one at a time; '~' lets 5 s pass instead
    const char* sent;      // the presses the board receives: a key, or "-" and a key for an undo
    const char* line;      // a line the operator saw; nullptr for none to look for
};

const CorrectionCase CorrectionCases[] = {
    {"\"-\" and a team's key", "-a", "-a", "correctie: druk de toets van het team"},
    {"a second \"-\" cancels", "--a", "a", "correctie geannuleerd (tweede -)"},
    {"Esc cancels", "-\x1b" "a", "a", "correctie geannuleerd (Esc)"},
    {"5 s without a key lapse it", "-~a", "a", "correctie verlopen: niets geschrapt"},
    {"Esc with nothing armed is a press", "\x1b", "\x1b", nullptr},
};

void PrintTo(const CorrectionCase& c, std::ostream* out) { *out << c.what; }

struct StationCorrection : Station, ::testing::WithParamInterface<CorrectionCase> {};

TEST_P(StationCorrection, SendsAnUndoPressOnlyForAnArmedCorrection) {
    const CorrectionCase& c = GetParam();
    connect();
    for (const char* k = c.keys; *k; k++) {
        if (*k == '~')
            fakeMonotonicOffsetMillis += CorrectionTimeoutMillis;
        else
            press(std::string(1, *k));
    }
    size_t expected = std::strlen(c.sent) - (c.sent[0] == '-' ? 1 : 0);
    ASSERT_TRUE(passUntil([&] { return highest == expected; })) << c.what;
    std::string sent;
    for (const SyncPress& p : presses) sent += std::string(p.undo ? "-" : "") + static_cast<char>(p.key);
    EXPECT_EQ(sent, c.sent) << c.what;
    if (c.line) {
        EXPECT_TRUE(said(c.line)) << c.what << ":\n" << lines();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StationCorrection, ::testing::ValuesIn(CorrectionCases));

KeyOutcome verdict(KeyKind kind, int laps, int lapTime, int since) {
    KeyOutcome outcome = {};
    outcome.kind = kind;
    outcome.key = 'a';
    outcome.raceSeconds = 60;
    outcome.journalled = true;
    outcome.rowCount = 1;
    outcome.rows[0] = {kind, 0, laps, lapTime, since, false, "Red Runners", nullptr, 0};
    return outcome;
}

// The board's verdict on the station's press reaches its operator as the
// board's own keyboard would have it, with the bell for a press that
// counted nothing.
TEST_F(Station, TheBoardsVerdictIsTheOperatorsLine) {
    const struct {
        const char* what;
        KeyOutcome outcome;
        const char* line;
        int bells;
    } cases[] = {
        {"a lap", verdict(KeyKind::Lap, 1, 58, 58), "Red Runners: ronde 1 in 0:58", 0},
        {"the guard", verdict(KeyKind::Guard, 1, 0, 4), "Red Runners: genegeerd, 4 s na vorige", 1},
    };
    connect();
    for (const auto& c : cases) {
        int bells = fakeBellsRung;
        verdicts = {c.outcome};
        press("a");
        ASSERT_TRUE(passUntil([&] { return said(c.line); })) << c.what << ":\n" << lines();
        EXPECT_EQ(fakeBellsRung - bells, c.bells) << c.what;
    }
}

// Presses kept while the board was away go in one request; its answer
// says how many and shows the last verdict.
TEST_F(Station, PressesSentTogetherAreCountedAndTheLastVerdictShown) {
    start();
    press("a");
    press("b");
    EXPECT_TRUE(said("bord onbereikbaar: druk bewaard, 2 in wachtrij")) << lines();
    verdicts = {verdict(KeyKind::Lap, 1, 60, 60), verdict(KeyKind::Lap, 2, 1, 1)};
    ASSERT_TRUE(passUntil([&] { return said("Red Runners: ronde 2 in 0:01"); })) << lines();
    EXPECT_TRUE(said("2 drukken nagestuurd")) << lines();
    EXPECT_FALSE(said("Red Runners: ronde 1 in 1:00")) << lines();
}

// No source of randomness, no nonce: nothing is sent, rather than a request
// whose nonce is all zeros, until the source is back.
TEST_F(Station, WithoutRandomnessNothingIsSentUntilItIsBack) {
    connect();
    fakeRandomFails = true;
    int calls = fakeRandomCalls;
    press("a");
    ASSERT_TRUE(passUntil([&] { return fakeRandomCalls > calls + 10; }));
    EXPECT_TRUE(presses.empty());
    EXPECT_TRUE(said("geen bron van willekeurige getallen")) << lines();
    EXPECT_EQ(link(), "station Noord: verbonden / 1 in wachtrij");
    fakeRandomFails = false;
    ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden"; })) << link();
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].key, 'a');
}

// A board whose journal does not continue the replica: the replica is kept
// under another name and begun anew from the board's.
TEST_F(Station, AReplicaTheBoardDoesNotContinueIsSetAside) {
    connect();
    std::string old = journal;
    journal = OtherOpening;
    ASSERT_TRUE(passUntil([&] { return readFileBytes(JournalFileName) == journal; }));
    std::string listing = directoryListing();
    size_t at = listing.find("kavrol-replica-");
    ASSERT_NE(at, std::string::npos) << listing;
    std::string aside = listing.substr(at, listing.find(' ', at) - at);
    EXPECT_EQ(readFileBytes(aside), old);
    EXPECT_TRUE(said("replica opnieuw; oude: " + aside)) << lines();
}

// Where the old replica cannot be renamed, taking the other journal's bytes
// would join two journals in one file: the station stops and says why.
TEST_F(Station, AReplicaThatCannotBeSetAsideStopsTheStation) {
    GTEST_FLAG_SET(death_test_style, "fast");
    connect();
    std::string old = journal;
    EXPECT_EXIT(
        {
            journal = OtherOpening;
            fileFaults.failKind = FileOp::Link;
            fileFaults.failErrno = EIO;
            passUntil([] { return false; });
        },
        ::testing::ExitedWithCode(69),
        "het bord geeft een ander logboek, maar kavrol.log kan niet opzij gezet worden als kavrol-replica-[0-9]+\\.log; "
        "de telpost stopt \\(de drukken blijven in kavrol.queue\\)");
    EXPECT_EQ(readFileBytes(JournalFileName), old);
}

// A press log whose first line does not hold a run of 16 lowercase hex
// digits is not a station's: the station does not start on it.
TEST_F(Station, APressLogWithAMalformedRunIsRefused) {
    const struct {
        const char* what;
        const char* header;
        bool accepted;
    } cases[] = {
        {"a run", "lapboard-queue\t1\tNoord\t00000000000000aa\n", true},
        {"a run with a letter past f", "lapboard-queue\t1\tNoord\t00000000000000zz\n", false},
        {"a run one digit short", "lapboard-queue\t1\tNoord\t0000000000000aa\n", false},
        {"a first line a kill cut short", "lapboard-queue\t1\tNoord\t00000000000000aa", false},
    };
    char code[PairingCodeCapacity];
    formatPairingCode("Noord", noord.seed, keysOf('B').pin, code);
    for (const auto& c : cases) {
        writeFileBytes(QueueFileName, c.header);
        std::remove(StationKeysFileName);
        char problem[512];
        EXPECT_EQ(setUpStation(code, problem, sizeof problem), c.accepted) << c.what << ": " << problem;
        if (!c.accepted) {
            EXPECT_STREQ(problem, "kavrol.queue: regel 1 is geen wachtrij van een telpost\n") << c.what;
        }
        stopStationSide();
    }
}

// A disk that does not take the press's line: the press is neither kept nor
// sent, the operator hears and reads that it does not count, and the log
// ends in its last whole line again, so that the next press is whole and
// numbered on from the last one kept.
struct RefusedAppendCase {
    const char* what;
    int partialBytes;  // what of the line reaches the disk before it is full
    bool cutFails;     // the cut of those bytes fails too, until the disk is back
};

const RefusedAppendCase RefusedAppendCases[] = {
    {"nothing of the line reaches the disk", 0, false},
    {"part of the line reaches it", 7, false},
    {"part of it stays until the disk is back", 7, true},
};

void PrintTo(const RefusedAppendCase& c, std::ostream* out) { *out << c.what; }

struct StationRefusedAppend : Station, ::testing::WithParamInterface<RefusedAppendCase> {};

TEST_P(StationRefusedAppend, APressTheLogDoesNotTakeIsNotSentAndDoesNotCount) {
    const RefusedAppendCase& c = GetParam();
    connect();
    press("a");
    // Done: journalled, and in the replica, which the full disk would refuse too.
    ASSERT_TRUE(passUntil([&] { return highest == 1 && link() == "station Noord: verbonden"; })) << c.what;
    const std::string kept = readFileBytes(QueueFileName);
    size_t sent = presses.size();
    int bells = fakeBellsRung;
    journalFaults.failAppends = true;
    journalFaults.partialBytes = c.partialBytes;
    if (c.cutFails) {
        fileFaults.failKind = FileOp::Truncate;
        fileFaults.failErrno = EIO;
    }
    press("b");
    EXPECT_TRUE(said("wachtrij vol: druk telt niet")) << c.what << ":\n" << lines();
    EXPECT_EQ(fakeBellsRung - bells, 1) << c.what;
    // Nothing goes out for it while the board is asked again and again.
    int asked = syncs;
    ASSERT_TRUE(passUntil([&] { return syncs >= asked + 3; })) << c.what;
    EXPECT_EQ(presses.size(), sent) << c.what;
    EXPECT_EQ(link(), "station Noord: verbonden") << c.what;
    std::string log = readFileBytes(QueueFileName);
    EXPECT_EQ(log, c.cutFails ? kept + log.substr(kept.size()) : kept) << c.what;
    EXPECT_EQ(log.size(), kept.size() + (c.cutFails ? c.partialBytes : 0)) << c.what;

    resetJournalFaults();
    fileFaults.failKind = FileOp::None;
    press("a");
    ASSERT_TRUE(passUntil([&] { return highest == 2; })) << c.what;
    EXPECT_EQ(presses.back().seq, 2u) << c.what;
    EXPECT_EQ(presses.back().key, 'a') << c.what;
    EXPECT_EQ(laps[1], 2) << c.what;
    EXPECT_EQ(laps[2], 0) << c.what << ": the refused press never counted";
    log = readFileBytes(QueueFileName);
    ASSERT_EQ(log.substr(0, kept.size()), kept) << c.what;
    std::string added = log.substr(kept.size());
    EXPECT_EQ(added.substr(0, 9), "2\t97\tlap\t") << c.what << ": " << added;
    EXPECT_EQ(added.find('\n'), added.size() - 1) << c.what << ": one whole line, " << added;
}

INSTANTIATE_TEST_SUITE_P(Cases, StationRefusedAppend, ::testing::ValuesIn(RefusedAppendCases));

// A press log that ends in a torn line (a full disk or a kill in an append)
// while the board holds more of the run than the log's whole lines: the
// tail is cut at the start, and new presses are numbered above what the
// board holds, so that it counts them rather than take them for resends.
struct TornTailCase {
    const char* what;
    bool replicaHolds;  // the station's replica holds the board's presses; else only an answer's `acked` tells
};

const TornTailCase TornTailCases[] = {
    {"the replica holds the board's presses", true},
    {"only the board's answer says how far it is", false},
};

void PrintTo(const TornTailCase& c, std::ostream* out) { *out << c.what; }

struct StationTornTail : Station, ::testing::WithParamInterface<TornTailCase> {};

TEST_P(StationTornTail, IsCutAndNewPressesAreNumberedAboveTheBoards) {
    const TornTailCase& c = GetParam();
    run = 0xaa;
    std::string header = "lapboard-queue\t1\tNoord\t00000000000000aa\n", whole = header;
    for (uint32_t seq = 1; seq <= 5; seq++) {
        SyncPress p = {seq, 'a', false, 0};
        journal += pressLine(p, StartMillis + seq * 60000LL);
        if (seq <= 3) whole += std::to_string(seq) + "\t97\tlap\t" + std::to_string(seq * 1000) + "\t-\t1797760860000\n";
    }
    highest = 5;
    writeFileBytes(QueueFileName, whole + "4\t97\tla");
    if (c.replicaHolds) {
        writeFileBytes(JournalFileName, journal);
    } else {
        shown = static_cast<long long>(std::strlen(Opening));
    }
    start();
    EXPECT_EQ(readFileBytes(QueueFileName), whole) << c.what;
    EXPECT_TRUE(said("kavrol.queue: afgebroken laatste regel (7 bytes) weggeknipt")) << c.what << ":\n" << lines();
    // With the replica, the first press may come before any answer.
    if (!c.replicaHolds) {
        ASSERT_TRUE(passUntil([&] { return syncs > 0; })) << c.what;
    }
    press("a");
    press("b");
    ASSERT_TRUE(passUntil([&] { return highest == 7; })) << c.what << ": the board holds up to " << highest;
    EXPECT_EQ(laps[1], 6) << c.what;
    EXPECT_EQ(laps[2], 1) << c.what;
    for (const SyncPress& p : presses)
        if (p.seq > 3) EXPECT_TRUE(p.seq == 6 || p.seq == 7) << c.what << ": a press sent as " << p.seq;
    std::string log = readFileBytes(QueueFileName);
    ASSERT_EQ(log.substr(0, whole.size()), whole) << c.what;
    std::string added = log.substr(whole.size());
    EXPECT_EQ(added.substr(0, 9), "6\t97\tlap\t") << c.what << ": " << added;
    EXPECT_NE(added.find("\n7\t98\tlap\t"), std::string::npos) << c.what << ": " << added;
}

INSTANTIATE_TEST_SUITE_P(Cases, StationTornTail, ::testing::ValuesIn(TornTailCases));

// The board's journal grows while the station's disk is full: what part of
// it reached the replica is cut off again, since the board continues a
// replica only where it ends in a whole line; with room again the replica
// catches up, and is never set aside.
TEST_F(Station, AReplicaAppendTheDiskRefusesIsCutOffAndCaughtUpLater) {
    for (int partialBytes : {0, 10}) {
        std::string what = std::to_string(partialBytes) + " bytes reach the disk";
        if (!started) connect();
        journalFaults.failAppends = true;
        journalFaults.partialBytes = partialBytes;
        const std::string held = readFileBytes(JournalFileName);
        journal += "2026-12-20T10:01:00.000Z\t60\tnokey\t7a\n";
        int tried = journalFaults.appends;
        ASSERT_TRUE(passUntil([&] { return journalFaults.appends >= tried + 3; })) << what;
        EXPECT_EQ(readFileBytes(JournalFileName), held) << what;
        EXPECT_TRUE(said("replica: schrijven mislukt")) << what << ":\n" << lines();
        resetJournalFaults();
        ASSERT_TRUE(passUntil([&] { return readFileBytes(JournalFileName) == journal; })) << what;
        EXPECT_EQ(directoryListing().find("kavrol-replica-"), std::string::npos) << what << ": " << directoryListing();
        EXPECT_EQ(lines().find("replica opnieuw"), std::string::npos) << what << ":\n" << lines();
    }
}

// A station holds the latest term of the main board it has seen, in
// kavrol.term, and takes nothing from a board of an earlier one: no
// journal bytes, no verdict, only a line for its operator. A later term in
// an answer, the board's own or the one that superseded it, is kept first.
struct TermCase {
    const char* what;
    const char* held;        // kavrol.term at the start, "" for none
    RaceTerm board;          // the term the board's answers carry
    RaceTerm superseded;     // the later one they name, number 0 for none
    bool taken;
    const char* kept;        // kavrol.term afterwards
};

const TermCase TermCases[] = {
    {"a first board, to a station that has seen none", "", {1, "bord"}, {}, true, "lapboard-term\t1\t1\tbord\n"},
    {"the board of the term it holds", "lapboard-term\t1\t2\tNoord\n", {2, "Noord"}, {}, true,
     "lapboard-term\t1\t2\tNoord\n"},
    {"a takeover's board", "lapboard-term\t1\t1\tbord\n", {2, "Noord"}, {}, true, "lapboard-term\t1\t2\tNoord\n"},
    {"the later of two takeovers of one term", "lapboard-term\t1\t2\tNoord\n", {2, "Zuid"}, {}, true,
     "lapboard-term\t1\t2\tZuid\n"},
    {"the dead board restarted", "lapboard-term\t1\t2\tNoord\n", {1, "bord"}, {}, false,
     "lapboard-term\t1\t2\tNoord\n"},
    {"the earlier of two takeovers of one term", "lapboard-term\t1\t2\tZuid\n", {2, "Noord"}, {}, false,
     "lapboard-term\t1\t2\tZuid\n"},
    {"a board that says it was superseded", "lapboard-term\t1\t1\tbord\n", {1, "bord"}, {2, "Noord"}, false,
     "lapboard-term\t1\t2\tNoord\n"},
    {"a superseded board, to a station that has seen none", "", {1, "bord"}, {3, "Zuid"}, false,
     "lapboard-term\t1\t3\tZuid\n"},
    {"an answer whose term is no term", "", {0, ""}, {}, false, "<missing>"},
};

void PrintTo(const TermCase& c, std::ostream* out) { *out << c.what; }

struct StationTerm : Station, ::testing::WithParamInterface<TermCase> {};

TEST_P(StationTerm, ABoardOfAnEarlierTermIsRefused) {
    const TermCase& c = GetParam();
    if (c.held[0]) writeFileBytes("kavrol.term", c.held);
    term = c.board;
    superseded = c.superseded;
    verdicts = {verdict(KeyKind::Lap, 1, 60, 60)};
    start();
    press("a");
    // Several answers: the press's own, if it goes, and the polls after it.
    ASSERT_TRUE(passUntil([&] { return syncs >= 3 && (!c.taken || highest == 1); })) << c.what;
    EXPECT_EQ(readFileBytes("kavrol.term"), c.kept) << c.what;
    if (c.taken) {
        ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden"; })) << c.what << ": " << link();
        EXPECT_EQ(readFileBytes(JournalFileName), journal) << c.what;
        EXPECT_TRUE(said("Red Runners: ronde 1 in 1:00")) << c.what << ":\n" << lines();
    } else {
        // Nothing of it: the replica stays empty and the press waits, unsent, for a board that counts.
        EXPECT_EQ(readFileBytes(JournalFileName), "") << c.what;
        EXPECT_TRUE(presses.empty()) << c.what;
        EXPECT_EQ(link(), "Noord: niet verbonden / 1 in wachtrij") << c.what;
        // The line names the board of the term the station holds.
        std::string kept = c.kept, later;
        if (kept != "<missing>") later = kept.substr(kept.rfind('\t') + 1, kept.size() - kept.rfind('\t') - 2);
        EXPECT_TRUE(said(later.empty() ? "bord zonder termijn: niets aangenomen"
                                       : "oud bord: " + later + " telt nu; niets aangenomen"))
            << c.what << ":\n" << lines();
        EXPECT_FALSE(said("Red Runners: ronde 1 in 1:00")) << c.what;
    }
    // Each sync names the latest term the station held when it went.
    ASSERT_FALSE(termsSent.empty());
    EXPECT_EQ(termsSent.front().number, static_cast<uint32_t>(c.held[0] ? c.held[16] - '0' : 0)) << c.what;
    RaceTerm last = termsSent.back();
    std::string kept = readFileBytes("kavrol.term");
    EXPECT_EQ(last.number ? "lapboard-term\t1\t" + std::to_string(last.number) + "\t" + last.board + "\n"
                          : std::string("<missing>"),
              kept)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, StationTerm, ::testing::ValuesIn(TermCases));

// The term a station learned is still its own after a restart: the dead
// board, restarted, is refused by a station that followed the new one.
TEST_F(Station, ARestartedStationStillRefusesTheBoardItLeft) {
    term = {2, "Noord"};
    connect();
    EXPECT_EQ(readFileBytes("kavrol.term"), "lapboard-term\t1\t2\tNoord\n");
    std::string replica = readFileBytes(JournalFileName);
    stopStationSide();
    started = false;
    term = {1, "bord"};
    journal = OtherOpening;
    syncs = 0;
    termsSent.clear();
    start();
    ASSERT_TRUE(passUntil([&] { return syncs >= 2; }));
    EXPECT_EQ(termsSent.front().number, 2u);
    EXPECT_STREQ(termsSent.front().board, "Noord");
    EXPECT_EQ(readFileBytes(JournalFileName), replica);
    EXPECT_EQ(directoryListing().find("kavrol-replica-"), std::string::npos) << directoryListing();
    EXPECT_TRUE(said("oud bord: Noord telt nu; niets aangenomen")) << lines();
}

// A later term that cannot be kept is still the station's while it runs,
// and its operator is told: after a restart it would not know it.
TEST_F(Station, ATermThatCannotBeKeptIsSaid) {
    connect();
    EXPECT_EQ(readFileBytes("kavrol.term"), "lapboard-term\t1\t1\tbord\n");
    fileFaults.failKind = FileOp::Rename;
    fileFaults.failErrno = EIO;
    term = {2, "Noord"};
    syncs = 0;
    ASSERT_TRUE(passUntil([&] { return said("kavrol.term: schrijven mislukt") && syncs >= 2; })) << lines();
    EXPECT_EQ(readFileBytes("kavrol.term"), "lapboard-term\t1\t1\tbord\n");
    EXPECT_EQ(directoryListing().find("kavrol.term.~nw"), std::string::npos) << directoryListing();
    EXPECT_EQ(termsSent.back().number, 2u);
    // The board of the term it holds in memory is still taken.
    press("a");
    ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden" && highest == 1; })) << link();
    EXPECT_FALSE(said("oud bord: Noord telt nu; niets aangenomen")) << lines();
    // Once the file can be written, the next answer keeps the term.
    fileFaults.failKind = FileOp::None;
    ASSERT_TRUE(passUntil([&] { return readFileBytes("kavrol.term") == "lapboard-term\t1\t2\tNoord\n"; }))
        << readFileBytes("kavrol.term");
}

// A kavrol.term that holds no term stops the station with the reason, and
// stays as it was: without it the station could follow a superseded board.
TEST_F(Station, AKavrolTermThatHoldsNoTermIsRefused) {
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"a word", "Noord\n"},
        {"term 0", "lapboard-term\t1\t0\tNoord\n"},
        {"a line torn short", "lapboard-term\t1\t2\tNoord"},
        {"an empty file", ""},
        {"a board that is no station's name", "lapboard-term\t1\t2\tNo%20rd\n"},
    };
    char code[PairingCodeCapacity];
    formatPairingCode("Noord", noord.seed, keysOf('B').pin, code);
    for (const auto& c : cases) {
        writeFileBytes("kavrol.term", c.text);
        char problem[512];
        EXPECT_FALSE(setUpStation(code, problem, sizeof problem)) << c.what;
        EXPECT_STREQ(problem,
                     "kavrol.term houdt geen termijn van het bord (lapboard-term 1 NUMMER BORD); herstel het\n")
            << c.what;
        EXPECT_EQ(readFileBytes("kavrol.term"), c.text) << c.what;
        stopStationSide();
    }
    std::remove("kavrol.term");
    ASSERT_TRUE(std::filesystem::create_directory("kavrol.term"));
    char problem[512];
    EXPECT_FALSE(setUpStation(code, problem, sizeof problem));
    EXPECT_STREQ(problem, "kavrol.term is geen gewoon bestand\n");
    stopStationSide();
}

// --- timed on the station's own clock -------------------------------------

// A link that stalls for ten minutes without a reset, while the operator
// presses on: once it resumes, each press counts at the instant it was
// made, not when its request got through.
TEST_F(Station, ALinkThatStallsTimesEachPressAtItsOwnInstant) {
    connect();
    stalled = true;
    std::vector<Pressed> made;
    const char* keys = "abab";
    for (const char* k = keys; *k; k++) {
        made.push_back(timedPress(std::string(1, *k)));
        passesWhileStalled();
        fakeMonotonicOffsetMillis += 150000;
    }
    stalled = false;
    ASSERT_TRUE(passUntil([&] { return highest == 4 && link() == "station Noord: verbonden"; })) << link();
    for (uint32_t seq = 1; seq <= 4; seq++) {
        EXPECT_TRUE(timedAt(seq, made[seq - 1]));
        for (const SyncPress& p : presses)
            if (p.seq == seq) {
                EXPECT_EQ(p.stamp, journalled[seq - 1].press.stamp) << "press " << seq << ": a resend restamped";
            }
    }
    EXPECT_EQ(laps[1], 2);
    EXPECT_EQ(laps[2], 2);
}

// An answer held on the way: its exchange took long, so its sample says
// little and the board keeps the offset of a quicker one; the press it
// answered was timed when the request came, and the next press is too.
TEST_F(Station, AnAnswerHeldOnTheWayMovesNoPress) {
    connect();
    holdAnswers = 1;
    Pressed first = timedPress("a");
    ASSERT_TRUE(passUntil([&] { return heldAnswers.size() == 1; }));
    fakeMonotonicOffsetMillis += 20000;
    releaseAnswers();
    // The next requests report the held exchange's sample: 20 s on the way.
    ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden"; })) << link();
    int syncsBefore = syncs;
    ASSERT_TRUE(passUntil([&] { return syncs > syncsBefore + 1; }));
    Pressed second = timedPress("b");
    ASSERT_TRUE(passUntil([&] { return highest == 2; }));
    EXPECT_TRUE(timedAt(1, first));
    EXPECT_TRUE(timedAt(2, second));
    EXPECT_LT(journalled[1].timing.uncertainty, 10000) << "the held exchange's sample won";
}

// A restart (a boot of its own) with the wall clock an hour off: the presses
// queued in the boot before are mapped by the offset the board told of that
// boot, which the press log kept, not by the wall clock.
TEST_F(Station, AfterARebootWithTheWallClockAnHourOffQueuedPressesKeepTheirInstants) {
    connectAndTold();
    stalled = true;
    Pressed first = timedPress("a");
    fakeMonotonicOffsetMillis += 30000;
    Pressed second = timedPress("b");
    passesWhileStalled();
    stopStationSide();
    started = false;
    pressLogOfAnEarlierBoot("boot-voor-de-herstart");
    // The new boot's monotonic clock starts anew; the board's runs on.
    fakeMonotonicOffsetMillis -= 3600000;
    boardBase += 3600000;
    fakeMonotonicOffsetMillis += 20000;
    fakeTimeOfDay += 3600;
    stalled = false;
    start();
    ASSERT_TRUE(passUntil([&] { return highest == 2; })) << link();
    EXPECT_TRUE(timedAt(1, first));
    EXPECT_TRUE(timedAt(2, second));
    EXPECT_FALSE(journalled[0].timing.estimated);
    EXPECT_NE(bootsSeen.back(), "boot-voor-de-herstart");
}

// A press of a boot that never reached the board: no offset of its own, so
// it is mapped from the boot before by the wall clock, and marked so.
TEST_F(Station, APressOfABootWithNoOffsetIsMappedByTheWallClockAndMarkedUncertain) {
    connectAndTold();
    stopStationSide();
    started = false;
    pressLogOfAnEarlierBoot("eerste-boot");
    // The second boot: a press made offline at the wall clock's now, then a reboot.
    int64_t made = boardNow();
    std::string log = readFileBytes(QueueFileName);
    log += "1\t97\tlap\t777000\ttweede-boot\t" + std::to_string(clockMillis()) + "\n";
    writeFileBytes(QueueFileName, log);
    start();
    ASSERT_TRUE(passUntil([&] { return highest == 1; })) << link();
    ASSERT_EQ(journalled.size(), 1u);
    EXPECT_TRUE(journalled[0].timing.estimated);
    EXPECT_EQ(journalled[0].press.stamp, 777000);
    // The board's clock ran on while the wall clock stood: within the real time the test took.
    EXPECT_LE(journalled[0].instant, made);
    EXPECT_GT(journalled[0].instant, made - 60000);
}

// A station takes journal bytes only from the board it was paired with (by
// the pin in its code), and, once it keeps the board's table, from a
// station of that table that took over; never from its own key.
struct SignerCase {
    const char* what;
    char signedBy;       // the seed of the key that signs
    const char* signer;  // who the answer says signs
    char tableBoard;     // the seed of the board's key in the table handed on
};

const SignerCase UntrustedSigners[] = {
    {"another board with a table of its own", 'X', "", 'X'},
    {"another board with the race's table", 'X', "", 'B'},
    {"a station of the table, before any table is kept", 'Z', "Zuid", 'B'},
    {"the station's own key", 'N', "Noord", 'B'},
    {"the race's board's key saying it is a station", 'B', "Zuid", 'B'},
};

void PrintTo(const SignerCase& c, std::ostream* out) { *out << c.what; }

struct UntrustedSigner : Station, ::testing::WithParamInterface<SignerCase> {};

TEST_P(UntrustedSigner, IsIgnoredAndNothingOfItsAnswerIsKept) {
    const SignerCase& c = GetParam();
    signedBy = c.signedBy;
    signer = c.signer;
    if (c.tableBoard != 'B') {
        std::string board = hexText(keysOf('B').publicKey, StationKeyBytes);
        table.replace(table.find(board), board.size(), hexText(keysOf(c.tableBoard).publicKey, StationKeyBytes));
    }
    start();
    press("a");
    ASSERT_TRUE(passUntil([&] { return syncs >= 4; })) << c.what;
    EXPECT_TRUE(said("antwoord zonder geldige handtekening genegeerd")) << c.what << ":\n" << lines();
    EXPECT_EQ(readFileBytes(JournalFileName), "") << c.what;
    EXPECT_FALSE(fileExists(StationKeysFileName)) << c.what;
    EXPECT_EQ(link(), "Noord: niet verbonden / 1 in wachtrij") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedSigner, ::testing::ValuesIn(UntrustedSigners));

// After a takeover the new board, a station of the table, signs with its own
// key: the station takes its answers from the table it keeps.
TEST_F(Station, AfterATakeoverTakesTheAnswersOfTheStationThatTookOver) {
    connect();
    EXPECT_EQ(readFileBytes(StationKeysFileName), table);
    int handedOn = tablesHandedOn;
    // Zuid took over: its table is the same, its key Zuid's, the term its own.
    signedBy = 'Z';
    signer = "Zuid";
    term = {2, "Zuid"};
    verdicts = {verdict(KeyKind::Lap, 1, 60, 60)};
    press("a");
    ASSERT_TRUE(passUntil([&] { return said("Red Runners: ronde 1 in 1:00"); })) << lines();
    ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden"; })) << link();
    EXPECT_EQ(readFileBytes(JournalFileName), journal);
    EXPECT_EQ(tablesHandedOn, handedOn) << "the table it keeps is the board's: not handed on again";
    // Zuid's key saying it is the race's board, or Noord's own: not taken.
    for (const auto& forged : {std::make_pair('Z', ""), std::make_pair('N', "Noord")}) {
        signedBy = forged.first;
        signer = forged.second;
        std::string before = readFileBytes(JournalFileName);
        size_t sent = presses.size();
        press("b");
        // Sent three times: no answer to it was taken.
        ASSERT_TRUE(passUntil([&] { return presses.size() >= sent + 3; })) << forged.second;
        EXPECT_EQ(readFileBytes(JournalFileName), before) << forged.second;
        EXPECT_EQ(link(), "station Noord: verbonden / 1 in wachtrij") << forged.second;
        // Zuid again: what the forger's answers said is sent again and taken.
        signedBy = 'Z';
        signer = "Zuid";
        ASSERT_TRUE(passUntil([&] { return link() == "station Noord: verbonden"; })) << link();
        EXPECT_EQ(readFileBytes(JournalFileName), journal);
    }
}

// A lost laptop gives away one station's secret and nothing else: the
// station's directory holds its own secret key, private, and public keys.
TEST_F(Station, ItsDirectoryHoldsItsOwnSecretAndNoOther) {
    connect();
    KeyPair board = keysOf('B');
    EXPECT_EQ(readFileBytes(OwnKeyFileName), "station\tNoord\t" + hexText(noord.seed, StationKeyBytes) + "\t" +
                                                 hexText(board.pin, BoardPinBytes) + "\n");
    EXPECT_EQ(static_cast<int>(std::filesystem::status(OwnKeyFileName).permissions() & std::filesystem::perms::mask),
              0600);
    EXPECT_EQ(readFileBytes(StationKeysFileName), table);
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string(), bytes = readFileBytes(name);
        for (char other : {'B', 'Z'}) {
            KeyPair keys = keysOf(other);
            std::string seed(reinterpret_cast<const char*>(keys.seed), StationKeyBytes);
            EXPECT_EQ(bytes.find(hexText(keys.seed, StationKeyBytes)), std::string::npos) << name << ": " << other;
            EXPECT_EQ(bytes.find(seed), std::string::npos) << name << ": " << other;
            EXPECT_EQ(bytes.find(hexText(keys.secret, SigningKeyBytes).substr(0, 64)), std::string::npos) << name;
        }
        if (name != OwnKeyFileName) {
            EXPECT_EQ(bytes.find(hexText(noord.seed, StationKeyBytes)), std::string::npos) << name;
        }
    }
}

// The table of the earlier form held every station's secret: refused until
// the station is paired again, which puts it away.
TEST_F(Station, ATableOfTheEarlierFormIsRefusedUntilPairedAgain) {
    writeFileBytes(QueueFileName, "lapboard-queue\t1\tNoord\t00000000000000aa\n");
    const std::string old = "Noord\t" + std::string(64, 'c') + "\t2026-12-20T09:00:00.000Z\nZuid\t" +
                            std::string(64, 'd') + "\t2026-12-20T09:00:01.000Z\n";
    writeFileBytes(StationKeysFileName, old);
    std::filesystem::permissions(StationKeysFileName, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    char problem[512];
    EXPECT_FALSE(setUpStation(nullptr, problem, sizeof problem));
    EXPECT_STREQ(problem,
                 "kavrol.stations: is van een oudere lapboard, met de geheime sleutels van alle stations: die gelden "
                 "niet meer. Koppel elk station opnieuw (lapboard-admin station add NAAM), en start deze telpost met "
                 "--pair en de nieuwe koppelcode\n");
    EXPECT_EQ(readFileBytes(StationKeysFileName), old);
    char code[PairingCodeCapacity];
    formatPairingCode("Noord", noord.seed, keysOf('B').pin, code);
    EXPECT_TRUE(setUpStation(code, problem, sizeof problem)) << problem;
    EXPECT_FALSE(fileExists(StationKeysFileName)) << "the other stations' secrets are not kept";
    EXPECT_TRUE(fileExists(OwnKeyFileName));
    stopStationSide();
    // Started again without a code: its own key and no table yet.
    EXPECT_TRUE(setUpStation(nullptr, problem, sizeof problem)) << problem;
    stopStationSide();
}

}  // namespace
