// The commands: each loads, checks and changes the race only through race/.
#include "admin/commands.h"

#include <cstdio>
#include <cstring>

#include "admin/admin_messages.h"
#include "admin/export_target.h"
#include "admin/exports.h"
#include "admin/site_export.h"
#include "admin/lap_listing.h"
#include "admin/planned_start.h"
#include "admin/race_journal.h"
#include "admin/team_checks.h"
#include "admin/team_list.h"
#include "admin/verification.h"
#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "platform/platform_output_files.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

// What is at `name` now, without opening it (a FIFO would block an open).
PathKind kindOf(const char* name) {
    char resolved[4096];
    PathKind kind = PathKind::Missing;
    // A path that cannot be resolved counts as Other, not Missing, so archiveNames() treats the
    // name as taken and commandNew() refuses to write there.
    if (!resolvePath(name, resolved, sizeof resolved, kind)) return PathKind::Other;
    return kind;
}

// Takes the directory's lock, held until the process ends, so that no
// scoreboard starts on the race while it changes. False after a refusal.
bool lockForChange(const char* command) {
    // Only a lock held elsewhere stops the command. Where locking is unsupported the work goes on
    // with a warning, which still counts under --strict.
    switch (lockCurrentDirectory()) {
        case LockResult::Locked:
            return true;
        case LockResult::HeldElsewhere:
            refuse("", std::string(command) + ": een scorebord draait in deze map; stop het eerst");
            return false;
        case LockResult::Unsupported:
            break;
    }
    warn("", std::string(command) +
                 ": deze map kan niet vergrendeld worden; start geen scorebord tot de opdracht klaar is");
    return true;
}

// The names this minute's archive of the race gets:
// "kavrol-YYYYMMDD-HHMM.dat" for the standings, ".log" for the journal.
// False after a refusal when either exists already.
bool archiveNames(std::string& standings, std::string& journal) {
    // The clock is read once, so both names carry the same minute: 3 May 2031 at 09:07 gives
    // "kavrol-20310503-0907" with ".dat" and ".log".
    LocalDateTime now = localDateTime();
    char name[64];
    std::snprintf(name, sizeof name, "kavrol-%04d%02d%02d-%02d%02d", now.year, now.month, now.day, now.hour,
                  now.minute);
    standings = std::string(name) + ".dat";
    journal = std::string(name) + ".log";
    // Both names are tested before either archive is made, so a clash on the journal's name is
    // found while the standings are still untouched.
    for (const std::string& taken : {standings, journal}) {
        if (kindOf(taken.c_str()) != PathKind::Missing) {
            refuse(taken, "bestaat al; wacht een minuut of verplaats het");
            return false;
        }
    }
    return true;
}

// Keeps the current "kavrol.dat" under the archive name, flushed to storage.
bool archiveStandings(const std::string& archive) {
    // "kavrol.dat" keeps its own name here; the archive is a second name or a copy, and the
    // caller's later saveStandings() puts the new race in place. The directory is synced too,
    // because a new name that is not yet on storage could be lost in a crash.
    if (fileLinkOrCopy(StandingsFileName, archive.c_str()) != LinkResult::Linked || !syncDirectory()) {
        refuse(archive, "kan niet bewaard worden; niets veranderd");
        return false;
    }
    return true;
}

// Moves the journal to its archive name and starts the new race's journal,
// with the planned start when there is one. `standingsArchive`, made just
// before, goes again when this fails, so that nothing has changed.
bool renewJournal(const std::string& journalArchive, const std::string& standingsArchive, bool hasStart,
                  int64_t startInstant, int32_t startTime, const std::vector<std::string>& categories = {},
                  const std::string& raceName = "") {
    // Noted before startNewJournal() runs, since afterwards a missing journal could mean either
    // that there was none or that it has been moved.
    bool hadJournal = kindOf(JournalFileName) != PathKind::Missing;
    // These are borrowed pointers into `categories`, which must stay unchanged until
    // startNewJournal() returns.
    std::vector<const char*> kept;
    for (const std::string& category : categories) kept.push_back(category.c_str());
    // Brings the list to exactly one entry per group, with "" for groups that were given no
    // category. Entry i belongs to group i, so callers must pass the categories in group order.
    kept.resize(static_cast<size_t>(groupTable.lastGroup + 1), "");
    if (startNewJournal(journalArchive.c_str(), groupTable, hasStart ? startTime : 0, hasStart, startInstant,
                        kept.data(), raceName.c_str()))
        return true;
    // A journal still under its own name counts as not moved, so the standings archive can go.
    // Once it has moved, the archives are what is left of the old race's journal and must stay;
    // the message then says where it is.
    if (hadJournal && kindOf(JournalFileName) != PathKind::Missing) {
        refuse(journalArchive, "het logboek kan niet bewaard worden; niets veranderd");
        if (!standingsArchive.empty()) fileRemove(standingsArchive.c_str());
    } else {
        refuse(JournalFileName, "de race kan niet in het logboek geschreven worden" +
                                    (hadJournal ? "; het oude logboek staat in " + journalArchive : std::string()));
    }
    return false;
}

// The instant of a planned start from --start and --date. Without a date
// it is today's, and a time already past is refused. False after a refusal.
bool plannedStart(const NewOptions& options, int64_t& instant, int32_t& startTime) {
    // A negative result means the text is no clock time. Zero parses well but is refused
    // separately below.
    startTime = parseClockText(options.start);
    if (startTime < 0) {
        refuse("--start", "\"" + shownText(options.start) + "\" is geen tijd UU:MM of UU:MM:SS");
        return false;
    }
    if (startTime == 0) {
        // Line 1 holds 0 for a race that starts when the board first opens.
        refuse("--start", "00:00:00 betekent in kavrol.dat \"nog niet gestart\"; kies 00:00:01");
        return false;
    }
    CalendarDate date;
    if (options.date.empty()) {
        // Without --date the day comes from the local calendar, so the same --start gives another
        // instant tomorrow.
        LocalDateTime today = localDateTimeAt(clockMillis());
        date = {today.year, today.month, today.day};
    } else if (!parseDateText(options.date, date)) {
        refuse("--date", "\"" + shownText(options.date) + "\" is geen datum JJJJ-MM-DD");
        return false;
    }
    // Sets `instant`, which the tests below compare with the clock. It fails for a local time the
    // day skips, such as one inside the hour lost when summer time begins.
    if (!plannedStartInstant(date, startTime, instant)) {
        refuse("--start", options.start + " bestaat niet op die dag (zomertijd)");
        return false;
    }
    // With no date given, a past time is refused even with --force; only a day named explicitly
    // can be forced. At 14:00, "--start 10:00" alone ends here.
    if (options.date.empty() && instant < clockMillis()) {
        refuse("--start", options.start + " is vandaag al voorbij; geef met --date JJJJ-MM-DD de dag");
        return false;
    }
    if (instant < clockMillis()) {
        // A race prepared for a day gone by is mostly a typing error in the year or the month.
        int64_t days = (clockMillis() - instant) / (24 * 3600 * 1000LL);
        std::string when = localDateAndTimeText(instant) + " ligt " +
                           (days == 0 ? std::string("al achter ons")
                                      : std::to_string(days) + (days == 1 ? " dag" : " dagen") + " in het verleden");
        // --force turns the refusal into a warning with the same text, so under --strict the
        // command still ends with status 1.
        if (!options.force) {
            refuse("--date", when + "; klopt de datum? Met --force wordt het toch geschreven");
            return false;
        }
        warn("--date", when);
    }
    return true;
}

int reportLoadRefusal(const LoadResult& result) {
    // The first line says what is wrong; the scoreboard's further lines are for its own screen.
    std::string message = result.message;
    // With no newline in the message, find() returns npos and substr() keeps the whole text.
    message = message.substr(0, message.find('\n'));
    refuse("", shownText(message) + " (de scorebord-status zou " + std::to_string(result.exitStatus) + " zijn)");
    return ExitRefused;
}

// Whether the last load left the start time to be taken at opening. loadForCommand() sets it;
// loadRace() and commandVerify() pass it on, so it means something only after a load.
bool loadedStartTaken = false;

// Loads "kavrol.dat" with the scoreboard's loader; a refusal is reported.
bool loadForCommand() {
    LoadResult result = loadStandings();
    loadedStartTaken = result.startTimeTaken;
    if (result.exitStatus == 0) return true;
    reportLoadRefusal(result);
    return false;
}

// Loads the race and replays its journal as the scoreboard would open it.
bool loadRace() {
    // The load must come first: it sets the flag that readRace() is given, and nothing is replayed
    // after a refused load.
    if (!loadForCommand()) return false;
    readRace(loadedStartTaken);
    return true;
}
// "1 team", "2 teams".
std::string teamsText(size_t count) { return std::to_string(count) + (count == 1 ? " team" : " teams"); }

// A race without a planned start begins when the board first opens, even
// when it was opened only to try it.
void warnNoStart() {
    warn("--start", "niet gegeven: de race begint zodra het scorebord voor het eerst opent, ook als proef; "
                    "geef --start UU:MM [--date JJJJ-MM-DD]");
}

// "3 categorieën: Heren (9), Dames (8), Gemengd (7)", in the order they first
// come in the list, then the teams without one; "" for a list without any.
std::string categoriesText(const std::vector<Team>& teams) {
    // A list searched from the front instead of a map, because a map would lose the order in which
    // the categories first appear.
    std::vector<std::pair<std::string, int>> counts;
    int without = 0;
    for (const Team& team : teams) {
        if (team.category.empty()) {
            without++;
            continue;
        }
        size_t i = 0;
        while (i < counts.size() && counts[i].first != team.category) i++;
        if (i == counts.size()) counts.push_back({team.category, 0});
        counts[i].second++;
    }
    if (counts.empty()) return "";
    std::string text = std::to_string(counts.size()) + (counts.size() == 1 ? " categorie:" : " categorie\u00ebn:");
    for (size_t i = 0; i < counts.size(); i++)
        text += (i ? ", " : " ") + shownText(utf8Of(counts[i].first)) + " (" + std::to_string(counts[i].second) + ")";
    if (without > 0) text += "; zonder categorie: " + std::to_string(without);
    return text;
}

std::string clockText(int32_t seconds) {
    char text[32];
    // Widened to 64 bits before the sign is turned, since the lowest int32_t has no positive
    // counterpart. The sign is printed apart: -3725 gives "-01:02:05". Hours do not wrap at a day,
    // so 90000 gives "25:00:00".
    int64_t s = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", seconds < 0 ? "-" : "",
                  static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60));
    return text;
}

}  // namespace

// Gathers as many refusals as it can before it stops, so one run shows the mistakes in the list
// and in the options together. From the reading of the list on, helpers report into the verdict,
// and each step that changes something first tests that verdict.refusals is still zero. The order
// is: check everything, prepare the race in memory, archive the old standings, renew the journal,
// and save "kavrol.dat" last.
int commandNew(const std::vector<std::string>& args, const NewOptions& options, bool strict) {
    if (args.size() != 1) {
        refuse("", "gebruik: lapboard-admin new TEAMS [--start UU:MM[:SS] [--date JJJJ-MM-DD]] [--force]");
        return ExitRefused;
    }
    if (!options.date.empty() && options.start.empty()) {
        refuse("--date", "hoort bij --start");
        return ExitRefused;
    }
    if (!lockForChange("new")) return ExitRefused;
    std::string listName = shownText(args[0]);
    std::string bytes;
    if (kindOf(args[0].c_str()) == PathKind::Directory) {
        refuse(listName, "is een map, geen teamlijst");
        return ExitRefused;
    }
    if (readFileWhole(args[0].c_str(), bytes) != WholeRead::Read) {
        refuse(listName, "kan het bestand niet lezen");
        return ExitRefused;
    }
    // The reading's messages and the checks' go out in the order of the list's lines.
    holdMessages();
    std::vector<Team> teams = readTeamList(bytes);
    // An empty list gets its own refusal only when the reading gave none, so a list whose lines
    // were all refused is not reported twice.
    if (teams.empty() && !verdict.refusals) refuse(listName, "geen enkel team");
    std::string raceName;
    // The length is measured after conversion to code page 437, where each character is one byte.
    // In UTF-8 a letter such as "ë" would count as two.
    if (!options.name.empty() && cp437Text(options.name, "--name", raceName) &&
        raceName.size() > static_cast<size_t>(MaxRaceNameLength))
        refuse("--name", "langer dan " + std::to_string(MaxRaceNameLength) + " tekens");
    warnAboutTeams(teams);
    releaseMessages();
    bool hasStart = !options.start.empty();
    int64_t startInstant = 0;
    int32_t startTime = 0;
    // The result can be ignored: a failure has been counted as a refusal, and that count blocks
    // every writing step below.
    if (hasStart) plannedStart(options, startInstant, startTime);
    PathKind existing = kindOf(StandingsFileName);
    if (!verdict.refusals && (existing == PathKind::Directory || existing == PathKind::Other))
        refuse(StandingsFileName, "is geen gewoon bestand; verplaats het eerst");
    if (!verdict.refusals && existing == PathKind::RegularFile && !options.force)
        refuse(StandingsFileName, "bestaat al; --force vervangt het en bewaart het oude als kavrol-JJJJMMDD-UUMM.dat");
    std::string standingsArchive, journalArchive;
    // Ignored for the same reason; when a name is taken, the refusal keeps both archives from
    // being made.
    if (!verdict.refusals) archiveNames(standingsArchive, journalArchive);
    bool replacing = existing == PathKind::RegularFile;
    std::vector<TeamEntry> entries;
    // The entries point into the names held by `teams`, so that vector must not change before
    // prepareRace() has used them.
    for (const Team& team : teams) entries.push_back({team.key, team.name.c_str()});
    if (!verdict.refusals && !prepareRace(entries.data(), static_cast<int>(entries.size())))
        refuse(listName, "te veel teams of een te lange naam");
    if (!verdict.refusals && hasStart) setRaceStart(startInstant, startTime);
    if (!verdict.refusals && replacing) archiveStandings(standingsArchive);
    // The journal first: it is the race; kavrol.dat is its picture.
    std::vector<std::string> categories;
    // Same order as `entries`, so that category i meets group i in renewJournal().
    for (const Team& team : teams) categories.push_back(team.category);
    // Without an old race the archive name is passed as "", which tells renewJournal() that there
    // is no standings archive to take back.
    if (!verdict.refusals)
        renewJournal(journalArchive, replacing ? standingsArchive : "", hasStart, startInstant, startTime,
                     categories, raceName);
    // The single exit for every refusal gathered since the list was read.
    if (verdict.refusals) {
        note("niets geschreven");
        return ExitRefused;
    }
    // By now the new journal exists and the old race is under its archive names, so a failure here
    // cannot claim that nothing was written; the message points to the archive instead.
    if (!saveStandings()) {
        refuse(StandingsFileName, "kan niet geschreven worden" +
                                      (replacing ? "; de oude race staat in " + standingsArchive : std::string()));
        return ExitRefused;
    }
    if (replacing) std::printf("oude race bewaard als %s\n", standingsArchive.c_str());
    if (hasStart)
        std::printf("%s geschreven: %s, geplande start %s\n", StandingsFileName, teamsText(teams.size()).c_str(),
                    localDateAndTimeText(startInstant).c_str());
    else
        std::printf("%s geschreven: %s, race nog niet gestart\n", StandingsFileName, teamsText(teams.size()).c_str());
    std::string categoryLine = categoriesText(teams);
    if (!categoryLine.empty()) std::printf("%s\n", categoryLine.c_str());
    if (!hasStart) warnNoStart();
    return finish(strict);
}

int commandCheck(bool strict) {
    // Loads directly instead of through loadForCommand(), because the result is used again below.
    // No lock is taken, so a check can run beside a scoreboard.
    LoadResult result = loadStandings();
    if (result.exitStatus != 0) return reportLoadRefusal(result);
    std::vector<Team> teams = loadedTeams();
    // An unusable key is refused without returning, so the rest of the report is still printed;
    // finish() then gives status 2.
    for (const Team& t : teams)
        if (unusableKey(t.key))
            refuse(t.where, "toets " + keyName(t.key) + " kan nooit een ronde tellen: " + whyUnusable(t.key));
    warnAboutTeams(teams);
    const RaceReading& reading = readRace(result.startTimeTaken);
    int64_t plannedInstant = 0;
    bool planned = raceStartInstant(plannedInstant);
    // Must come before raceClock is read below, so that the status is that of this moment.
    updateClock();
    if (adminRace().raceName[0] != '\0') std::printf("race: %s\n", utf8Of(adminRace().raceName).c_str());
    std::printf("teams: %zu\n", teams.size());
    // A start left open in the file means "not started", unless this race's own journal holds a
    // planned start; the journal then supplies the time that the file lacks.
    if (result.startTimeTaken && !(reading.journal == JournalRelation::ThisRace && planned)) {
        std::printf("starttijd: 0 (de race begint bij de eerste start van het scorebord)\n");
        std::printf("status: nog niet gestart\n");
        return finish(strict);
    }
    if (planned)
        std::printf("starttijd: %s (%s)\n", clockText(raceClock.startTime).c_str(),
                    localDateAndTimeText(plannedInstant).c_str());
    else
        std::printf("starttijd: %s\n", clockText(raceClock.startTime).c_str());
    // Elapsed time is negative before the start and is negated for display: -600 shows as "begint
    // over 00:10:00". Exactly RaceLength already counts as finished.
    if (raceClock.elapsed < 0)
        std::printf("status: nog niet gestart (begint over %s)\n", clockText(-raceClock.elapsed).c_str());
    else if (raceClock.elapsed >= RaceLength)
        std::printf("status: afgelopen\n");
    else
        std::printf("status: bezig, %s verstreken\n", clockText(raceClock.elapsed).c_str());
    listSuspectLaps(adminRace());
    return finish(strict);
}

// Reads all that must survive from the old race first, then clears the teams' laps in memory,
// archives the standings, renews the journal and saves. Each step relies on the one before, and
// the first failure ends the command.
int commandReset(const NewOptions& options, bool strict) {
    if (!options.date.empty() && options.start.empty()) {
        refuse("--date", "hoort bij --start");
        return ExitRefused;
    }
    if (!lockForChange("reset")) return ExitRefused;
    if (!loadRace()) return ExitRefused;
    bool hasStart = !options.start.empty();
    int64_t startInstant = 0;
    int32_t startTime = 0;
    // Checked before resetRace() and before any archive is made, so a wrong start leaves the race
    // as it was.
    if (hasStart && !plannedStart(options, startInstant, startTime)) {
        note("niets geschreven");
        return ExitRefused;
    }
    // The same teams, with their categories and the race's name.
    const RaceRecord& old = adminRace();
    // Copied into strings of their own before the reset and the new journal, so that they no
    // longer depend on the old record.
    std::vector<std::string> categories;
    // One entry is added for each group, also when no category is found, so the positions stay in
    // step with the group table.
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        std::string category;
        for (int k = 0; k < old.teamCount; k++) {
            const RecordedTeam& team = old.teams[old.order[k]];
            // Both key and name must match. A recorded team that had the same key under another
            // name does not pass its category on.
            if (team.key == groupTable.groups[i].key && std::strcmp(team.name, groupTable.groups[i].name) == 0)
                category = team.category;
        }
        categories.push_back(category);
    }
    std::string raceName = old.raceName;
    std::string standingsArchive, journalArchive;
    // The archive is still taken from the file on disk, so saveStandings() must not run before
    // archiveStandings() below.
    resetRace();
    if (hasStart) setRaceStart(startInstant, startTime);
    // The chain stops at the first failure, and each helper has then reported its own refusal. The
    // names are checked first, and the journal is moved only once the standings are kept.
    if (!archiveNames(standingsArchive, journalArchive) || !archiveStandings(standingsArchive) ||
        !renewJournal(journalArchive, standingsArchive, hasStart, startInstant, startTime, categories, raceName))
        return ExitRefused;
    if (!saveStandings()) {
        refuse(StandingsFileName, "kan niet geschreven worden; de oude race staat in " + standingsArchive);
        return ExitRefused;
    }
    if (hasStart)
        std::printf("oude race bewaard als %s; nieuwe race met %s, geplande start %s\n", standingsArchive.c_str(),
                    teamsText(static_cast<size_t>(groupTable.lastGroup + 1)).c_str(),
                    localDateAndTimeText(startInstant).c_str());
    else
        std::printf("oude race bewaard als %s; nieuwe race met %s, nog niet gestart\n", standingsArchive.c_str(),
                    teamsText(static_cast<size_t>(groupTable.lastGroup + 1)).c_str());
    if (!hasStart) warnNoStart();
    return finish(strict);
}

int commandExport(const std::vector<std::string>& given, bool strict) {
    std::vector<std::string> args;
    CsvForm form = CsvForm::Plain;
    // --excel may stand anywhere: "csv --excel uit.csv" leaves csv and uit.csv as arguments and
    // sets the spreadsheet form.
    for (const std::string& arg : given) {
        if (arg == "--excel") form = CsvForm::Spreadsheet;
        else args.push_back(arg);
    }
    bool site = !args.empty() && args[0] == "site";
    // A site needs its directory, so exactly two arguments; the other kinds take one or two. The
    // emptiness test comes first because args[0] is read after it.
    if (args.empty() || args.size() > 2 || (site && args.size() != 2) ||
        (args[0] != "csv" && args[0] != "html" && args[0] != "laps" && args[0] != "hours" && args[0] != "start" &&
         !site)) {
        refuse("", "gebruik: lapboard-admin export csv|html|laps|hours|start [--excel] [BESTAND] | site MAP");
        return ExitRefused;
    }
    if (form == CsvForm::Spreadsheet && (args[0] == "html" || args[0] == "start" || site)) {
        refuse("--excel", "hoort bij export csv, export laps en export hours");
        return ExitRefused;
    }
    if (!loadRace()) return ExitRefused;
    std::string text;
    if (args[0] == "csv") {
        text = exportCsv(form);
    } else if (args[0] == "html") {
        text = exportHtml(adminRace().hasStart || adminRace().lapsEverCounted > 0);
    } else if (args[0] == "start") {
        text = exportStartList();
    } else if (site) {
        // A site is several files, so writeSite() does the writing and this branch returns without
        // reaching writeExport(). A negative count means failure.
        int files = writeSite(args[1], exportHtml(adminRace().hasStart || adminRace().lapsEverCounted > 0, true));
        if (files < 0) return ExitRefused;
        std::printf("website geschreven in %s: %d bestanden; index.html voor telefoons, board.html voor een groot "
                    "scherm, uitslag.html, standings.json en teams/\n",
                    shownText(args[1]).c_str(), files);
        return finish(strict);
    } else {
        // Only laps and hours get here, as the other kinds were handled above. They are built from
        // the journal's lines, so an unreadable journal ends the export before any output.
        if (!readJournalLines(true)) return ExitRefused;
        text = args[0] == "laps" ? exportLapsCsv(form) : exportHoursCsv(form);
    }
    // Without a second argument the target is "", which sends the text to standard output.
    if (!writeExport(args.size() == 2 ? args[1] : "", text)) return ExitRefused;
    return finish(strict);
}

int commandLaps(const std::vector<std::string>& args, bool strict) {
    if (!loadRace()) return ExitRefused;
    std::vector<uint8_t> keys;
    // Every argument is looked up before the command gives up, so all unknown keys are reported in
    // one run. Without arguments `keys` stays empty and the listing covers every group.
    for (const std::string& arg : args) {
        int key = keyByteOf(arg);
        bool known = false;
        for (int i = 0; i <= groupTable.lastGroup; i++) known = known || groupTable.groups[i].key == key;
        if (!known) {
            refuse(shownText(arg), "geen team heeft deze toets");
            continue;
        }
        // Only a key that some group holds gets this far; a result of keyByteOf() that matches no
        // group has been refused above.
        keys.push_back(static_cast<uint8_t>(key));
    }
    if (verdict.refusals) return ExitRefused;
    const JournalTable* journal = readJournalLines(true);
    if (!journal) return ExitRefused;
    std::string text = lapListing(*journal, keys);
    if (!writeExport("", text)) return ExitRefused;
    return finish(strict);
}

int commandVerify(const std::vector<std::string>& args, bool strict) {
    bool repair = args.size() == 1 && args[0] == "--repair";
    if (!args.empty() && !repair) {
        refuse("", "gebruik: lapboard-admin verify [--repair]");
        return ExitRefused;
    }
    // Only a repair changes files, so a plain verify takes no lock. The lock comes before the
    // load, so that no scoreboard can start between the comparison and the repair.
    if (repair && !lockForChange("verify --repair")) return ExitRefused;
    if (!loadForCommand()) return ExitRefused;
    // The result is not needed; verifyStandings() decides below whether the race can be verified.
    readJournalLines(false);  // its bad lines, each by its number
    RaceReading reading;
    Verification outcome = verifyStandings(loadedStartTaken, reading);
    if (outcome == Verification::NotVerifiable) return ExitRefused;
    if (outcome == Verification::Equal) {
        std::printf("gelijk: kavrol.dat is de stand die het logboek geeft (%s)\n",
                    teamsText(static_cast<size_t>(groupTable.lastGroup + 1)).c_str());
        listSuspectLaps(verifiedRace());
        return finish(strict);
    }
    if (!repair) {
        std::printf("verschillend: lapboard-admin verify --repair brengt kavrol.dat en het logboek gelijk\n");
        listSuspectLaps(verifiedRace());
        // Returned directly instead of through finish(), so that a difference gives status 3
        // whatever warnings were counted.
        return ExitDifferent;
    }
    std::string standingsArchive, journalArchive;
    // The old file is kept before repairRaceJournal() runs, because the repair may replace it.
    if (!archiveNames(standingsArchive, journalArchive) || !archiveStandings(standingsArchive)) return ExitRefused;
    // The same reconciliation as the scoreboard's opening: the journal wins
    // over a file that lags it, a hand edit is recorded, another race's
    // journal is set aside.
    JournalOpening repaired = repairRaceJournal(loadedStartTaken);
    // Any one of these means the repair is incomplete: the other journal was not set aside, the
    // journal cannot be written, or the standings were not saved.
    if (repaired.archiveFailed || !repaired.writable || saveState.lastSaveFailed) {
        refuse(StandingsFileName, "kan niet geschreven worden; de oude stand staat in " + standingsArchive);
        return ExitRefused;
    }
    // Another race's journal is tested first, because then the relation between file and journal
    // is not what the user needs to hear.
    if (repaired.journal == JournalRelation::AnotherRace)
        std::printf("hersteld: het logboek van een andere race staat nu in %s\n", repaired.archivedAs);
    else if (repaired.file == FileRelation::HandEdit)
        std::printf("hersteld: de handmatige wijziging van kavrol.dat staat nu in het logboek\n");
    else
        std::printf("hersteld: kavrol.dat volgt het logboek; de oude stand staat in %s\n", standingsArchive.c_str());
    return ExitFine;
}
