// The commands: each loads, checks and changes the race only through race/.
#include "admin/commands.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "admin/admin_messages.h"
#include "admin/export_target.h"
#include "admin/exports.h"
#include "admin/lap_listing.h"
#include "admin/race_journal.h"
#include "admin/team_checks.h"
#include "admin/team_list.h"
#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "platform/platform_output_files.h"
#include "race/race_preparation.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

bool readWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return static_cast<bool>(in) || in.eof();
}

// What is at `name` now, without opening it (a FIFO would block an open).
PathKind kindOf(const char* name) {
    char resolved[4096];
    PathKind kind = PathKind::Missing;
    if (!resolvePath(name, resolved, sizeof resolved, kind)) return PathKind::Other;
    return kind;
}

// Takes the directory's lock, held until the process ends, so that no
// scoreboard starts on the race while it changes. False after a refusal.
bool lockForChange(const char* command) {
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

// Keeps the current "kavrol.dat" under a second name of its own,
// "kavrol-YYYYMMDD-HHMM.dat", flushed to storage. False after a refusal.
bool archiveRace(std::string& archive) {
    LocalDateTime now = localDateTime();
    char name[64];
    std::snprintf(name, sizeof name, "kavrol-%04d%02d%02d-%02d%02d.dat", now.year, now.month, now.day, now.hour,
                  now.minute);
    archive = name;
    if (kindOf(name) != PathKind::Missing) {
        refuse(archive, "bestaat al; wacht een minuut of verplaats het");
        return false;
    }
    if (fileLinkOrCopy(StandingsFileName, name) != LinkResult::Linked || !syncDirectory()) {
        refuse(archive, "kan niet bewaard worden; niets veranderd");
        return false;
    }
    return true;
}

int reportLoadRefusal(const LoadResult& result) {
    std::string message = result.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    refuse("", shownText(message) + " (de scorebord-status zou " + std::to_string(result.exitStatus) + " zijn)");
    return ExitRefused;
}

// Loads "kavrol.dat" with the scoreboard's loader; a refusal is reported.
bool loadForCommand() {
    LoadResult result = loadStandings();
    if (result.exitStatus == 0) return true;
    reportLoadRefusal(result);
    return false;
}

std::string clockText(int32_t seconds) {
    char text[32];
    int64_t s = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", seconds < 0 ? "-" : "",
                  static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60));
    return text;
}

}  // namespace

int commandNew(const std::vector<std::string>& args, bool force, bool strict) {
    if (args.size() != 1) {
        refuse("", "gebruik: lapboard-admin new TEAMS [--force]");
        return ExitRefused;
    }
    if (!lockForChange("new")) return ExitRefused;
    std::string listName = shownText(args[0]);
    std::string bytes;
    if (!readWholeFile(args[0], bytes)) {
        refuse(listName, "kan het bestand niet lezen");
        return ExitRefused;
    }
    std::vector<Team> teams = readTeamList(bytes);
    if (teams.empty() && !verdict.refusals) refuse(listName, "geen enkel team");
    warnAboutTeams(teams);
    PathKind existing = kindOf(StandingsFileName);
    if (!verdict.refusals && existing == PathKind::Other)
        refuse(StandingsFileName, "is geen gewoon bestand; verplaats het eerst");
    if (!verdict.refusals && existing == PathKind::RegularFile && !force)
        refuse(StandingsFileName, "bestaat al; --force vervangt het en bewaart het oude als kavrol-JJJJMMDD-UUMM.dat");
    std::string archive;
    if (!verdict.refusals && existing == PathKind::RegularFile) archiveRace(archive);
    if (verdict.refusals) {
        note("niets geschreven");
        return ExitRefused;
    }
    std::vector<TeamEntry> entries;
    for (const Team& team : teams) entries.push_back({team.key, team.name.c_str()});
    if (!prepareRace(entries.data(), static_cast<int>(entries.size())) || !saveStandings()) {
        refuse(StandingsFileName, "kan niet geschreven worden");
        return ExitRefused;
    }
    if (!archive.empty()) std::printf("oude race bewaard als %s\n", archive.c_str());
    std::printf("%s geschreven: %zu teams, race nog niet gestart\n", StandingsFileName, teams.size());
    return finish(strict);
}

int commandCheck(bool strict) {
    LoadResult result = loadStandings();
    if (result.exitStatus != 0) return reportLoadRefusal(result);
    std::vector<Team> teams = loadedTeams();
    for (const Team& t : teams)
        if (unusableKey(t.key))
            refuse(t.where, "toets " + keyName(t.key) + " kan nooit een ronde tellen: " + whyUnusable(t.key));
    warnAboutTeams(teams);
    updateClock();
    std::printf("teams: %zu\n", teams.size());
    if (result.startTimeTaken) {
        std::printf("starttijd: 0 (de race begint bij de eerste start van het scorebord)\n");
        std::printf("stand van de race: nog niet gestart\n");
    } else {
        std::printf("starttijd: %s\n", clockText(raceClock.startTime).c_str());
        if (raceClock.elapsed < 0)
            std::printf("stand van de race: nog niet gestart (begint over %s)\n", clockText(-raceClock.elapsed).c_str());
        else if (raceClock.elapsed >= RaceLength)
            std::printf("stand van de race: afgelopen\n");
        else
            std::printf("stand van de race: bezig, %s verstreken\n", clockText(raceClock.elapsed).c_str());
    }
    return finish(strict);
}

int commandReset(bool strict) {
    if (!lockForChange("reset")) return ExitRefused;
    if (!loadForCommand()) return ExitRefused;
    std::string archive;
    if (!archiveRace(archive)) return ExitRefused;
    resetRace();
    if (!saveStandings()) {
        refuse(StandingsFileName, "kan niet geschreven worden; de oude race staat in " + archive);
        return ExitRefused;
    }
    std::printf("oude race bewaard als %s; nieuwe race met %d teams, nog niet gestart\n", archive.c_str(),
                groupTable.lastGroup + 1);
    return finish(strict);
}

int commandExport(const std::vector<std::string>& args, bool strict) {
    if (args.empty() || args.size() > 2 || (args[0] != "csv" && args[0] != "html" && args[0] != "laps")) {
        refuse("", "gebruik: lapboard-admin export csv|html|laps [BESTAND]");
        return ExitRefused;
    }
    if (!loadForCommand()) return ExitRefused;
    std::string text;
    if (args[0] == "csv") {
        text = exportCsv();
    } else if (args[0] == "html") {
        text = exportHtml(readRaceJournal(false));
    } else {
        const JournalTable* journal = readRaceJournal(true);
        if (!journal) return ExitRefused;
        text = exportLapsCsv(*journal);
    }
    if (!writeExport(args.size() == 2 ? args[1] : "", text)) return ExitRefused;
    return finish(strict);
}

int commandLaps(const std::vector<std::string>& args, bool strict) {
    if (!loadForCommand()) return ExitRefused;
    std::vector<uint8_t> keys;
    for (const std::string& arg : args) {
        int key = keyByteOf(arg);
        bool known = false;
        for (int i = 0; i <= groupTable.lastGroup; i++) known = known || groupTable.groups[i].key == key;
        if (!known) {
            refuse(shownText(arg), "geen team heeft deze toets");
            continue;
        }
        keys.push_back(static_cast<uint8_t>(key));
    }
    if (verdict.refusals) return ExitRefused;
    const JournalTable* journal = readRaceJournal(true);
    if (!journal) return ExitRefused;
    std::string text = lapListing(*journal, keys);
    if (!writeExport("", text)) return ExitRefused;
    return finish(strict);
}
