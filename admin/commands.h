// The commands of lapboard-admin, on the race in the current directory. Each
// reports through the verdict (admin_messages.h) and returns the exit status.
#pragma once

#include <string>
#include <vector>

struct NewOptions {
    bool force = false;
    std::string start;  // --start UU:MM[:SS], "" for a race that starts when the board opens
    std::string date;   // --date JJJJ-MM-DD, "" for today
    std::string name;   // --name, the race's own name (UTF-8), "" for none
    std::string by;     // jury --by, who decides; "" for the login name
    std::string reason; // jury --reason
    bool yes = false;   // jury --yes: no question on a terminal
    std::string request;  // jury --request, the request id of an earlier try (16 hex digits); "" for a new one
    std::string port;   // station add --port, the port of the board's --stations; "" when not given
    std::string category;  // jury team --category, the late team's category (UTF-8); "" for none
};

// new TEAMS: writes a prepared "kavrol.dat" from a team list and starts the
// race's journal (with a start record for a planned start). Holds the
// directory's lock from before the list is read until the file is saved.
// With --force an existing race is first kept as archive files, standings
// and journal; a journal left without standings is archived too.
int commandNew(const std::vector<std::string>& args, const NewOptions& options, bool strict);

// check: loads "kavrol.dat" as the scoreboard does and reports on it.
int commandCheck(bool strict);

// reset: keeps the race as archive files (standings and journal), starts a
// new journal and puts every team back at 0 laps, holding the directory's
// lock for the whole change. --start and --date plan the new race's start
// as for new; without them it starts when the board first opens (warned).
int commandReset(const NewOptions& options, bool strict);

// export csv|html|laps [FILE]: the standings, or every counted lap of the
// journal, to standard output or to FILE.
int commandExport(const std::vector<std::string>& args, bool strict);

// laps [KEY...]: every event of each group (or of the groups on KEY) from
// the journal, in order.
int commandLaps(const std::vector<std::string>& args, bool strict);

// jury add|remove|move|penalty|bonus|team|rename|withdraw|revoke|list ...: a
// decision of the jury, recorded in the journal. Shows the team's figures
// before and after and asks on a terminal (--yes for scripts). While a
// board runs it is handed to the board through its socket; otherwise made
// here, holding the directory's lock.
int commandJury(const std::vector<std::string>& args, const NewOptions& options, bool strict);

// verify [--repair]: rebuilds the standings from the prepared race and its
// journal and compares them with "kavrol.dat": 0 when equal, ExitDifferent
// after reporting each difference, 2 when the race cannot be verified (no
// journal, a shared key). --repair holds the lock, keeps the old file as an
// archive and saves the rebuilt standings.
int commandVerify(const std::vector<std::string>& args, bool strict);

// station add NAME [--port PORT] | remove NAME | list: the counting stations
// paired with the race, in kavrol.stations (mode 0600). add makes the
// station's key pair, stores its public key (and, with the first station, the
// board's own key in kavrol.key) and prints the pairing code, which holds the
// station's secret, once, on a line "koppelcode: CODE",
// with its QR code and the station's command line with this machine's
// addresses; adding a paired name is refused. remove revokes. list shows
// the names and when each was added, never a secret. No lock: a running
// board reads the file again when it changes.
int commandStation(const std::vector<std::string>& args, const std::string& port, bool strict);
