// The checks of a team list that hold both for a list being prepared and for
// the teams of a loaded "kavrol.dat".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/team_list.h"

// Names longer than BoardNameLength (race/race_state.h) are cut on the board.
// Names longer than this push the columns of the printed report.
constexpr int ReportNameColumns = 20;

// True for a key that can never count a lap: byte 0 (it starts a function
// key), Ctrl+C (it ends the program), LF and CR, and "-" (the correction).
bool unusableKey(uint8_t key);
// Why; only for a key unusableKey() refuses.
std::string whyUnusable(uint8_t key);

// Warns through warn() about two teams on one key, keys that differ only in
// case, and names too long for the board or the printed report.
void warnAboutTeams(const std::vector<Team>& teams);

// The teams of the group table, named "team N (name)" in table order.
std::vector<Team> loadedTeams();
