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
#include "platform/fake/test_socket.h"
#include "platform/platform_clock.h"
#include "platform/station_endpoint.h"
#include "race/journal.h"
#include "race/race_state.h"
#include "race/station_keys.h"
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
    bool started = false;

    void SetUp() override {
        resetFileFaults();
        fakeRandomFails = false;
        fakeTimeOfDay = 10 * 3600 + 60;
        fakeMonotonicOffsetMillis = 0;
        fakeMonotonicMillis = FakeMonotonicFollowsSystem;
        clearKeyScript();
        currentPage = 0;
        char problem[200] = "";
        ASSERT_TRUE(openStationEndpoint("127.0.0.1", 0, problem, sizeof problem)) << problem;
    }
    void TearDown() override {
        if (started) stopStationSide();
        closeStationEndpoint();
        resetFileFaults();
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
        while (nextStationRequest(request)) {
            if (std::strcmp(request.target, HelloPath) == 0) {
                std::string hello = writeHello(Challenge);
                answerStationRequest(request.id, 200, "application/json", hello.data(), static_cast<int>(hello.size()));
                continue;
            }
            EXPECT_TRUE(signatureMatches(noord.publicKey, request.signature, "POST", SyncPath, request.time,
                                         request.nonce, Challenge, request.body, request.bodyLength));
            static SyncRequest in;
            ASSERT_TRUE(readSyncRequest(request.body, request.bodyLength, in));
            run = in.run;
            syncs++;
            static SyncVerdict given[MaxPressesPerRequest];
            int count = 0;
            int64_t arrival = clockMillis();
            for (int i = 0; i < in.pressCount; i++) {
                const SyncPress& p = in.presses[i];
                presses.push_back(p);
                if (p.seq <= highest) continue;
                journal += pressLine(p, arrival - p.ageMillis);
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
            answer.time = clockMillis();
            if (in.keys != digestHex(table.data(), table.size())) {
                answer.keys = table;
                tablesHandedOn++;
            }
            answer.signer = signer;
            std::string text = writeSyncAnswer(answer, given, count);
            char signature[SignatureHexLength + 1];
            KeyPair signing = keysOf(signedBy);
            signAnswer(signing.secret, signer.c_str(), request.nonce, 200, text.data(), static_cast<int>(text.size()),
                       signature);
            answerStationRequest(request.id, 200, "application/json", text.data(), static_cast<int>(text.size()),
                                 signature);
        }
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
    // Zuid took over: its table is the same, its key Zuid's.
    signedBy = 'Z';
    signer = "Zuid";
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
        if (name != OwnKeyFileName)
            EXPECT_EQ(bytes.find(hexText(noord.seed, StationKeyBytes)), std::string::npos) << name;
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
