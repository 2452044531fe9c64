// The commands of lapboard-admin, on the race in the current directory. Each
// reports through the verdict (admin_messages.h) and returns the exit status.
#pragma once

#include <string>
#include <vector>

// new TEAMS [--force]: writes a prepared "kavrol.dat" from a team list.
// Holds the directory's lock from before the list is read until the file is
// saved. With --force an existing race is first kept as an archive file.
int commandNew(const std::vector<std::string>& args, bool force, bool strict);

// check: loads "kavrol.dat" as the scoreboard does and reports on it.
int commandCheck(bool strict);

// reset: keeps the race as an archive file and puts every team back at 0
// laps, holding the directory's lock for the whole change.
int commandReset(bool strict);

// export csv|html|laps [FILE]: the standings, or every counted lap of the
// journal, to standard output or to FILE.
int commandExport(const std::vector<std::string>& args, bool strict);

// laps [KEY...]: every event of each group (or of the groups on KEY) from
// the journal, in order.
int commandLaps(const std::vector<std::string>& args, bool strict);
