// lapboard-admin jury: the jury's decisions, made through the running board
// or, with none running, here under the directory's lock.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/admin_messages.h"
#include "admin/commands.h"
#include "admin/exports.h"
#include "admin/race_journal.h"
#include "admin/planned_start.h"
#include "admin/team_checks.h"
#include "admin/team_list.h"
#include "platform/jury_socket.h"
#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "platform/platform_process.h"
#include "platform/station_crypto.h"
#include "race/finish_rule.h"
#include "race/jury.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

// Shown both when no words are given and when the first word and the number of words match no row
// of the table in commandJury.
constexpr const char* JuryUsage =
    "gebruik: lapboard-admin jury add TOETS TIJD | remove TOETS RONDE | move TOETS RONDE NAARTOETS |\n"
    "  penalty TOETS N | bonus TOETS N | team TOETS NAAM [--category CATEGORIE] | rename TOETS NAAM |\n"
    "  withdraw TOETS | revoke NUMMER | list   [--by NAAM] [--reason TEKST] [--yes] [--force] [--request ID]";

// The request id of this decision: the one given (an earlier try's), or a
// new random one. 0 after a refusal.
uint64_t requestIdOf(const std::string& given) {
    // Zero means "no id" to the caller, so an id given as sixteen zeros is refused like an
    // unreadable one.
    uint64_t id = 0;
    if (!given.empty()) {
        if (!parseRun(given.c_str(), static_cast<int>(given.size()), id) || id == 0)
            refuse("--request", "geen verzoeknummer (16 tekens 0-9 a-f, zoals lapboard-admin het gaf)");
        return id;
    }
    uint8_t bytes[8];
    // Draws again in the rare case that all eight bytes are zero, since a zero would read as a
    // refusal.
    while (id == 0) {
        if (!randomBytes(bytes, sizeof bytes)) {
            refuse("", "geen bron van willekeurige getallen voor het verzoeknummer");
            return 0;
        }
        // The first byte ends up highest: bytes 01 02 ... 08 give 0x0102030405060708.
        for (uint8_t b : bytes) id = id << 8 | b;
    }
    return id;
}

// Padded to sixteen digits, so 255 becomes "00000000000000ff"; the 17th char holds the terminating
// zero. This is the form the user can hand back with --request.
std::string requestText(uint64_t id) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

// The command as given, with this request's id: repeated, it is the same request.
std::string repeatCommand(const std::vector<std::string>& args, const NewOptions& options, uint64_t id) {
    // Makes a word fit to paste into a POSIX shell. Letters, digits and + - : . _ / stay bare;
    // anything else, the empty word too, goes between single quotes. A quote inside closes the
    // string, adds an escaped quote and opens it again: d'Or becomes 'd'\''Or'.
    auto quoted = [](const std::string& word) {
        bool plain = !word.empty();
        for (char c : word) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("+-:._/", c));
        if (plain) return word;
        std::string out = "'";
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string line = "lapboard-admin jury";
    for (const std::string& a : args) line += " " + quoted(a);
    if (!options.by.empty()) line += " --by " + quoted(options.by);
    if (!options.reason.empty()) line += " --reason " + quoted(options.reason);
    if (!options.category.empty()) line += " --category " + quoted(options.category);
    if (options.force) line += " --force";
    // --yes is added even if the user had confirmed by hand, so the repeated command does not ask
    // again. The id is what ties it to the first try.
    return line + " --yes --request " + requestText(id);
}

// The one team on a key, by its number; 0 after a refusal.
int16_t teamOnKey(const std::string& keyText) {
    // An unreadable key skips the lookup and leaves found at 0, so it gets the same refusal as a
    // key without a team.
    int key = keyByteOf(keyText);
    int found = 0;
    int16_t number = key >= 0 ? soleTeamOnKey(liveRace, static_cast<uint8_t>(key), found) : 0;
    if (found == 0) refuse(shownText(keyText), "geen team op deze toets");
    if (found > 1) refuse(shownText(keyText), "deze toets hoort bij meer teams; de jury beslist per team met een eigen toets");
    return number;
}

// Points into the race passed in, so it is good only as long as that race is left unchanged. Null
// when the race has no team of this number; callers must test for it.
const RecordedTeam* teamOf(const RaceRecord& race, int16_t number) {
    int s = teamSlotOf(race, number, JournalNoKey);
    return s >= 0 ? &race.teams[s] : nullptr;
}

// Digits only, so no sign or space. Six digits at most keep the value at or below 999999, which
// std::stoi can hold without throwing. Zero passes here: callers that need at least 1 test for it
// themselves.
bool wholeNumber(const std::string& text, int32_t& value) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoi(text);
    return true;
}

// A time of day (UU:MM[:SS], on the race's day) or a race time (+U:MM:SS).
bool instantOf(const std::string& text, int64_t& instant) {
    bool raceTime = !text.empty() && text[0] == '+';
    int32_t seconds = parseClockText(raceTime ? text.substr(1) : text);
    // Both forms are reckoned from the start, so without one even a well-formed time gives no
    // instant.
    if (seconds < 0 || !liveRace.hasStart) return false;
    if (raceTime) {
        // "+1:02:03" is 3723 seconds, so the instant is the start plus 3723000 ms. Widening before
        // the multiplication keeps it out of 32-bit range trouble.
        instant = liveRace.startInstantMillis + static_cast<int64_t>(seconds) * 1000;
        return true;
    }
    // The time of day within the race's 13 hours from its start.
    instant = lastLocalOccurrence(finishLastOpenMillis(liveRace.startInstantMillis), seconds);
    return true;
}

// The lap figures are copied into a Group because fastestText and slowestText take one. Parts that
// do not apply are left out, so a team may read just "1 ronde", or "12 ronden, ..., straf/bonus
// -2, teruggetrokken".
std::string figuresText(const RecordedTeam& team) {
    Group g = {};
    g.laps = team.laps;
    g.fastestLap = team.fastestLap;
    g.slowestLap = team.slowestLap;
    g.lastLapMark = team.lastLapMark;
    std::string text = std::to_string(team.laps) + (team.laps == 1 ? " ronde" : " ronden");
    if (!fastestText(g).empty()) text += ", snelste " + fastestText(g) + ", traagste " + slowestText(g);
    if (team.adjustLaps != 0) text += ", straf/bonus " + std::to_string(team.adjustLaps);
    if (team.withdrawn) text += ", teruggetrokken";
    return text;
}

// A number the race does not have is passed over without a word. That is how a team being added
// shows up under "na:" but not under "voor:".
void showTeams(const char* when, const RaceRecord& race, const std::vector<int16_t>& numbers) {
    for (int16_t number : numbers) {
        const RecordedTeam* team = teamOf(race, number);
        if (team) std::printf("%s %s: %s\n", when, utf8Of(team->name).c_str(), figuresText(*team).c_str());
    }
}

// False has two meanings for the caller. Without a terminal it comes with a refusal, and the
// command ends as refused; a typed "n" or end of input adds no refusal, and the command ends as
// fine with nothing changed.
bool confirmed(bool yes) {
    if (yes) return true;
    if (!standardInputIsTerminal()) {
        refuse("", "geen terminal om te bevestigen: voeg --yes toe");
        return false;
    }
    std::printf("Doorvoeren? (j/n) ");
    // The prompt has no line end, so without the flush it could stay in the buffer while fgets
    // waits.
    std::fflush(stdout);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    return answer[0] == 'j' || answer[0] == 'J' || answer[0] == 'y' || answer[0] == 'Y';
}

int listDecisions(bool strict) {
    // The journal as read once, its bad lines each by its number; what was
    // taken back as the race's one replay settled it.
    const JournalTable* journal = readJournalLines(true);
    if (!journal) return ExitRefused;
    int shown = 0;
    for (const JournalTable::DecisionTexts& texts : journal->decisionTexts) {
        // A copy, because its text pointers are set below to the strings kept beside the records.
        // Those strings belong to the journal table and outlive the copy.
        JournalRecord record = journal->records[static_cast<size_t>(texts.record)];
        // Sets pointer and length together; an empty text becomes a null pointer with length 0.
        auto escaped = [](const std::string& text, const char*& at, int& length) {
            at = text.empty() ? nullptr : text.c_str();
            length = static_cast<int>(text.size());
        };
        escaped(texts.by, record.by, record.byLength);
        escaped(texts.reason, record.reason, record.reasonLength);
        escaped(texts.name, record.name, record.nameLength);
        char text[256];
        describeDecision(record, liveRace, text, sizeof text);
        // The bound is tested before the index: a decision numbered above MaxDecisions is not
        // looked up in revoked and is listed without the mark.
        bool revoked = record.count <= MaxDecisions && liveRace.revoked[static_cast<size_t>(record.count)];
        // Who and why as written ("-" for none), decoded from their escapes.
        char by[MaxJournalLineLength], reason[MaxJournalLineLength];
        decodeJournalName(record.by, record.byLength, by, sizeof by);
        decodeJournalName(record.reason, record.reasonLength, reason, sizeof reason);
        std::printf("%3d  %s  %s: %s (door %s: %s)%s\n", record.count, localClockText(record.instantMillis).c_str(),
                    record.juryKind == JuryKind::Revoke ? "terugname" : "beslissing", utf8Of(text).c_str(),
                    utf8Of(by).c_str(), utf8Of(reason).c_str(), revoked ? "  [teruggenomen]" : "");
        shown++;
    }
    if (shown == 0) std::printf("nog geen beslissingen\n");
    return finish(strict);
}

}  // namespace

// Every kind of decision goes through one record, d. The race is loaded and replayed first, the
// words are then checked against it and put into d, a preview shows the teams before and after,
// and only after confirmation is d sent to the running board or made here. Until that last step a
// refusal leaves no decision behind.
int commandJury(const std::vector<std::string>& args, const NewOptions& options, bool strict) {
    if (args.empty()) {
        refuse("", JuryUsage);
        return ExitRefused;
    }
    const std::string& what = args[0];
    // The counts include the word itself: "add TOETS TIJD" is 3. Options arrive apart from args
    // and are not counted. The later code indexes args on the strength of this check.
    static const struct {
        const char* word;
        size_t arguments;
    } Kinds[] = {{"add", 3}, {"remove", 3}, {"move", 4}, {"penalty", 3}, {"bonus", 3}, {"team", 3},
                 {"rename", 3}, {"withdraw", 2}, {"revoke", 2}, {"list", 1}};
    bool known = false;
    for (const auto& kind : Kinds) known = known || (what == kind.word && args.size() == kind.arguments);
    if (!known) {
        refuse("", JuryUsage);
        return ExitRefused;
    }
    // The race as the journal gives it. With a board running it is the
    // board's own; with none, this command holds the lock and writes.
    bool boardRuns = currentDirectoryLocked();
    LoadResult loaded = loadStandings();
    if (loaded.exitStatus != 0) {
        refuse("", shownText(loaded.message));
        return ExitRefused;
    }
    if (!boardRuns && what != "list") {
        // A board may have started between the first look and this lock. Held elsewhere therefore
        // counts as a running board, and the decision goes to it instead of being written here.
        // For list no lock is tried.
        if (lockCurrentDirectory() == LockResult::HeldElsewhere) boardRuns = true;
    }
    if (boardRuns || what == "list") {
        static GroupTable file;
        // The replay is given a copy of the table as loaded, kept apart from the global
        // groupTable.
        file = groupTable;
        replayRaceJournal(liveRace, file, loaded.startTimeTaken ? 0 : raceClock.startTime, clockMillis());
        // A journal that yields no table leaves the race without teams to decide on, so the loaded
        // table serves as its beginning.
        if (!liveRace.hasTable) startRaceFromTable();
    } else {
        JournalOpening opened = repairRaceJournal(loaded.startTimeTaken);
        if (opened.archiveFailed || !opened.writable) {
            refuse(JournalFileName, "kan niet bijgewerkt worden; niets veranderd");
            return ExitRefused;
        }
    }
    if (what == "list") return listDecisions(strict);

    uint64_t requestId = requestIdOf(options.request);
    if (requestId == 0) {
        note("niets veranderd");
        return ExitRefused;
    }
    // An earlier try's request that the race already holds: made once, and not again.
    if (int32_t made = decisionOfRequest(liveRace, requestId)) {
        // Answered before the other words are checked, because the first try has already changed
        // the race. A repeated rename, for one, would otherwise be refused for already having that
        // name.
        std::printf("al vastgelegd: beslissing %d, op verzoek %s (zie jury list)\n", made,
                    requestText(requestId).c_str());
        return finish(strict);
    }

    // Zeroed, so that team and toTeam at 0 mean "none"; the list of teams to show relies on that.
    JournalRecord d = {};
    d.event = JournalEvent::Jury;
    d.key = JournalNoKey;
    d.request = requestId;
    std::vector<int16_t> shownTeams;
    // The record d keeps bare pointers into these strings. Each must have its final text before
    // c_str() is taken and must not be changed while d is in use.
    static std::string by, reason, name, category;
    char login[64];
    loginName(login, sizeof login);
    by = options.by.empty() ? std::string(login) : options.by;
    // Converted into separate strings first: by holds the text as typed or the login name until
    // byCp replaces it.
    std::string byCp, reasonCp;
    if (!by.empty()) cp437Text(by, "--by", byCp);
    if (!options.reason.empty()) cp437Text(options.reason, "--reason", reasonCp);
    by = byCp;
    reason = reasonCp;
    d.by = by.c_str();
    d.reason = reason.c_str();
    if (what == "team") {
        d.juryKind = JuryKind::AddTeam;
        int key = keyByteOf(args[1]);
        // The sign is tested first, so the cast only sees a real key byte. A refusal here does not
        // return: checking goes on, and the shared test further down stops the command.
        if (key < 0 || unusableKey(static_cast<uint8_t>(key))) refuse(shownText(args[1]), "kan geen teamtoets zijn");
        d.key = static_cast<int16_t>(key);
    } else if (what != "revoke") {
        d.team = teamOnKey(args[1]);
    }
    if (what == "add") {
        d.juryKind = JuryKind::AddLap;
        if (!instantOf(args[2], d.lapInstantMillis))
            refuse(shownText(args[2]), "geen tijd UU:MM[:SS] of racetijd +UU:MM[:SS] (of de race is nog niet gestart)");
    } else if (what == "remove" || what == "move") {
        d.juryKind = what == "remove" ? JuryKind::RemoveLap : JuryKind::MoveLap;
        int32_t number;
        // Null after a refused key. The lap number's form is still checked then, but no lap is
        // looked up.
        const RecordedTeam* team = d.team ? teamOf(liveRace, d.team) : nullptr;
        if (!wholeNumber(args[2], number)) {
            refuse(shownText(args[2]), "geen rondenummer");
        } else if (team) {
            // The user names a lap by number, but the record carries its instant: the number is
            // used only to find the lap in the team's counted list.
            int at = lapOfNumber(*team, number);
            if (at < 0)
                refuse(shownText(args[2]), "team " + utf8Of(team->name) + " heeft geen ronde " + args[2] + " in het logboek");
            else
                d.lapInstantMillis = team->counted[at].instantMillis;
        }
        if (what == "move") d.toTeam = teamOnKey(args[3]);
    } else if (what == "penalty" || what == "bonus") {
        d.juryKind = JuryKind::Adjust;
        int32_t laps;
        // The word gives the sign, as wholeNumber takes none: "penalty X 2" stores -2 and "bonus X
        // 2" stores 2.
        if (!wholeNumber(args[2], laps) || laps == 0) refuse(shownText(args[2]), "geen aantal ronden");
        else d.laps = what == "penalty" ? -laps : laps;
    } else if (what == "team" || what == "rename") {
        if (what == "rename") d.juryKind = JuryKind::Rename;
        // The length is measured after conversion, where a letter takes one byte; an é, two bytes
        // in UTF-8, counts once.
        if (cp437Text(args[2], "naam", name) && name.size() > static_cast<size_t>(MaxNameLength))
            refuse("naam", "te lang");
        d.name = name.c_str();
        // A rename to the name it has (after the board's letters) would record nothing new.
        const RecordedTeam* team = what == "rename" && d.team ? teamOf(liveRace, d.team) : nullptr;
        // Compared in the board's letters on both sides, and only when nothing was refused, so
        // that name is known to have converted.
        if (team && !verdict.refusals && name == team->name)
            refuse("naam", "is al \"" + shownText(utf8Of(name)) + "\"");
        if (what == "team" && !options.category.empty()) {
            if (cp437Text(options.category, "--category", category) &&
                category.size() > static_cast<size_t>(MaxCategoryLength))
                refuse("--category", "langer dan " + std::to_string(MaxCategoryLength) + " tekens");
            d.category = category.c_str();
        }
    } else if (what == "withdraw") {
        d.juryKind = JuryKind::Withdraw;
    } else if (what == "revoke") {
        d.juryKind = JuryKind::Revoke;
        int32_t id;
        if (!wholeNumber(args[1], id) || id == 0) refuse(shownText(args[1]), "geen beslissingsnummer");
        else d.revokes = id;
    }
    // The refusals of all the words are gathered up to here, so one run can report several
    // mistakes. Past this point d is complete enough to preview.
    if (verdict.refusals) {
        note("niets veranderd");
        return ExitRefused;
    }
    if (d.team) shownTeams.push_back(d.team);
    if (d.toTeam) shownTeams.push_back(d.toTeam);
    static RaceRecord after;
    // The outcome goes into after, while liveRace still serves as the "voor:" side.
    JuryVerdict check = previewDecision(d, options.force, after);
    if (check != JuryVerdict::Fine) {
        refuse("", juryVerdictText(check));
        note("niets veranderd");
        return ExitRefused;
    }
    // The new team has no number in d yet, so the next free one is used to find it in after.
    if (d.juryKind == JuryKind::AddTeam) shownTeams.push_back(nextTeamNumber(liveRace));
    showTeams("voor:", liveRace, shownTeams);
    showTeams("na:  ", after, shownTeams);
    if (!confirmed(options.yes)) {
        note("niets veranderd");
        return verdict.refusals ? ExitRefused : ExitFine;
    }
    if (boardRuns) {
        // The board numbers and times it; the line only has to read as one.
        d.count = liveRace.lastDecision + 1;
        d.instantMillis = clockMillis();
        if (d.juryKind == JuryKind::AddTeam) d.team = nextTeamNumber(liveRace);
        char line[MaxJournalLineLength];
        int length = formatJournalLine(d, line, sizeof line);
        if (length <= 0) {
            refuse("", "de beslissing past niet in een regel");
            return ExitRefused;
        }
        nlohmann::json request = {{"decision", std::string(line, static_cast<size_t>(length - 1))},
                                  {"force", options.force}};
        static char reply[JuryRequestLimit];
        JuryCall call = callJuryBoard(request.dump().c_str(), reply, sizeof reply, 5000);
        // A board slow to answer gets one more try of the same request: one
        // that reached it is answered with the decision made, never made twice.
        bool tried = call == JuryCall::Failed;
        // The same request id goes out again, and tried remembers that the first call may have
        // arrived although no answer came back.
        if (tried) call = callJuryBoard(request.dump().c_str(), reply, sizeof reply, 5000);
        if (call != JuryCall::Answered) {
            // No board on the second try is not reported as "not listening": the first request may
            // have got through, so the outcome is called uncertain.
            refuse(JurySocketName, call == JuryCall::NotTheBoard
                                       ? "is niet de socket van het scorebord (een link, een bestand of een ander "
                                         "proces); niets verstuurd"
                                   : call == JuryCall::NoBoard && !tried
                                       ? "het scorebord draait, maar luistert niet naar de jury"
                                       : "het scorebord antwoordde niet; niets zeker vastgelegd");
            if (tried)
                note("dezelfde opdracht met dit verzoeknummer kan veilig herhaald worden; een beslissing wordt "
                     "nooit twee keer vastgelegd:\n  " + repeatCommand(args, options, requestId));
            return ExitRefused;
        }
        // With exceptions off, a malformed answer comes back as discarded instead of throwing. It
        // is tested first below, before any field is read.
        nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
        if (answer.is_discarded() || !answer.value("ok", false)) {
            refuse("scorebord", answer.is_discarded() ? "onleesbaar antwoord" : answer.value("text", "geweigerd"));
            return ExitRefused;
        }
        // A missing "journalled" counts as false, so the stronger word "vastgelegd" is used only
        // when the board says so.
        if (!answer.value("journalled", false)) {
            // Made and counted, but not yet in the journal: not "vastgelegd".
            std::printf("genomen door het scorebord, nog niet in %s: beslissing %d: %s\n", JournalFileName,
                        answer.value("id", 0), answer.value("text", "").c_str());
            warn(JournalFileName, "kan nu niet geschreven worden; het scorebord houdt de beslissing vast en schrijft "
                                  "haar zodra het weer lukt");
            // The status from finish is dropped here: a decision not yet in the journal ends with
            // ExitWarnings, whatever strict is.
            finish(strict);
            return ExitWarnings;
        }
        // Our own second try found the first one made: to the user, the command simply worked.
        if (answer.value("repeated", false) && !tried)
            std::printf("al vastgelegd door het scorebord: beslissing %d, op verzoek %s (zie jury list)\n",
                        answer.value("id", 0), requestText(requestId).c_str());
        else
            std::printf("vastgelegd door het scorebord: beslissing %d: %s\n", answer.value("id", 0),
                        answer.value("text", "").c_str());
        return finish(strict);
    }
    JuryResult result = makeDecision(d, options.force, false);
    // The preview's verdict is not relied on: the decision must be found fine again and also have
    // reached the journal before success is reported.
    if (result.verdict != JuryVerdict::Fine || !result.journalled) {
        refuse(JournalFileName, result.verdict != JuryVerdict::Fine ? juryVerdictText(result.verdict)
                                                                    : "kan niet geschreven worden; niets veranderd");
        return ExitRefused;
    }
    if (result.repeated) {
        std::printf("al vastgelegd: beslissing %d, op verzoek %s (zie jury list)\n", result.id,
                    requestText(requestId).c_str());
        return finish(strict);
    }
    char text[256];
    // Described from result.made, the record as it was made; d was never given a decision number
    // on this path.
    describeDecision(result.made, liveRace, text, sizeof text);
    std::printf("vastgelegd: beslissing %d: %s\n", result.id, utf8Of(text).c_str());
    return finish(strict);
}
