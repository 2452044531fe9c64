// Checks of keys and names that would otherwise show only during the race.
#include "admin/team_checks.h"

#include "admin/admin_messages.h"
#include "race/race_state.h"

// Screens keys and team lists, and only reports: no team is changed here. unusableKey() and
// whyUnusable() share one set of bytes, so a byte added to the first needs its own case in the
// second, whose default text is about "-". loadedTeams() puts the group table into the Team form
// warnAboutTeams() takes.
bool unusableKey(uint8_t key) { return key == 0 || key == 3 || key == 10 || key == 13 || key == '-'; }

std::string whyUnusable(uint8_t key) {
    switch (key) {
        case 0: return "byte 0 begint een functietoets";
        case 3: return "Ctrl+C beëindigt het programma";
        case 10: case 13: return "Enter en regeleinden kunnen geen toets zijn";
        default: return "\"-\" is de correctietoets";
    }
}

void warnAboutTeams(const std::vector<Team>& teams) {
    for (size_t i = 0; i < teams.size(); i++) {
        // Looks only at earlier teams, so a pair is reported once, at the later team. With the
        // break, three teams on one key give two warnings, both naming the first.
        for (size_t j = 0; j < i; j++) {
            if (teams[j].key == teams[i].key) {
                warn(teams[i].where, "toets " + keyName(teams[i].key) + " hoort ook bij " + teams[j].where +
                                         ": beide teams krijgen de ronde");
                break;
            }
        }
        uint8_t k = teams[i].key;
        if ((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z')) {
            // Bit 0x20 is the case bit of ASCII letters: 'a' (0x61) becomes 'A' (0x41). The test
            // for letters must come first, as '1' (0x31) would become 0x11.
            uint8_t other = static_cast<uint8_t>(k ^ 0x20);
            for (size_t j = 0; j < i; j++) {
                if (teams[j].key == other) {
                    warn(teams[i].where, "toets " + keyName(k) + " verschilt alleen in hoofdletter van " +
                                             keyName(other) + " (" + teams[j].where + ")");
                    break;
                }
            }
        }
        size_t length = teams[i].name.size();
        // What the board will show, so that the organiser can choose a shorter name.
        if (length > static_cast<size_t>(BoardNameLength))
            warn(teams[i].where, "naam van " + std::to_string(length) + " tekens: het bord toont er " +
                                     std::to_string(BoardNameLength) + ", \"" +
                                     shownText(utf8Of(teams[i].name.substr(0, BoardNameLength))) +
                                     "\"; op papier verschuiven de kolommen");
        else if (length > static_cast<size_t>(ReportNameColumns))
            warn(teams[i].where, "naam van " + std::to_string(length) + " tekens verschuift op papier de kolommen");
    }
}

std::vector<Team> loadedTeams() {
    std::vector<Team> teams;
    // lastGroup is an index, not a count, hence the <=.
    for (int i = 0; i <= groupTable.lastGroup; i++) {
        const Group& g = groupTable.groups[i];
        teams.push_back({g.key, g.name, "team " + std::to_string(i + 1) + " (" + shownText(utf8Of(g.name)) + ")"});
    }
    return teams;
}
