// The lap-by-lap listing of the journal.
#include "admin/lap_listing.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "admin/admin_messages.h"
#include "admin/exports.h"
#include "admin/race_journal.h"
#include "race/jury.h"
#include "race/race_state.h"

namespace {

// One counted lap of the team's numbered list (race/), and its press's source.
std::string countedLine(const RaceRecord& race, const RecordedLap& lap) {
    char text[160];
    std::snprintf(text, sizeof text, "  ronde %5d  %s  %s  %s", lap.number, localClockText(lap.instantMillis).c_str(),
                  raceTimeText(lap.mark).c_str(), minutesAndSeconds(lap.lapTime).c_str());
    std::string line = text;
    // "station": a station may bear any name, "Jury" too, and must not read as a decision.
    if (lap.source != 0) line += std::string("  door station ") + pressSourceName(race, static_cast<int>(lap.source));
    return line + "\n";
}

// A journal line of the key. A lap line is its lap of the team's numbered
// list (`counted`), or, where it counts no more (taken back, removed, moved
// away, or from before a hand edit), unnumbered. `withdrawn`: the record's
// team was withdrawn by then (its keys are journalled as "over" too).
std::string eventLine(const JournalRecord& r, const RecordedLap* counted, bool withdrawn) {
    char text[160];
    std::string when = localClockText(r.instantMillis) + "  " + raceTimeText(r.raceSeconds);
    switch (r.event) {
        case JournalEvent::Lap:
            if (counted != nullptr && counted->instantMillis == r.instantMillis)
                std::snprintf(text, sizeof text, "  ronde %5d  %s  %s  %s\n", counted->number,
                              localClockText(counted->instantMillis).c_str(), raceTimeText(counted->mark).c_str(),
                              minutesAndSeconds(counted->lapTime).c_str());
            else if (counted != nullptr)
                std::snprintf(text, sizeof text, "  gedrukt      %s  telt als de ronde van %s\n", when.c_str(),
                              localClockText(counted->instantMillis).c_str());
            else
                std::snprintf(text, sizeof text, "  gedrukt      %s  telt niet meer\n", when.c_str());
            break;
        case JournalEvent::Guard:
            if (r.raceSeconds < 0) {
                // Before the start no key counts; the seconds since a lap mean nothing then.
                std::snprintf(text, sizeof text, "  geweigerd    %s  voor de start, niet geteld\n", when.c_str());
                break;
            }
            std::snprintf(text, sizeof text, "  geweigerd    %s  %d s na de vorige ronde, niet geteld\n", when.c_str(),
                          r.sinceLastLap);
            break;
        case JournalEvent::Undo:
            if (r.tookBackRecorded)
                std::snprintf(text, sizeof text, "  correctie    %s  ronde op %s geschrapt (%s)\n", when.c_str(),
                              raceTimeText(r.lapMark).c_str(), minutesAndSeconds(r.lapTime).c_str());
            else
                std::snprintf(text, sizeof text, "  correctie    %s  niets geschrapt: geen ronde om te schrappen\n",
                              when.c_str());
            break;
        case JournalEvent::Over:
            std::snprintf(text, sizeof text, withdrawn ? "  uit de race  %s  teruggetrokken, niet geteld\n" : "  na de finish %s  niet geteld\n",
                          when.c_str());
            break;
        case JournalEvent::Dup:
            // A second source's press of a lap already counted: no lap of its own.
            // One pressed earlier than that lap times it from then on.
            if (r.instantMillis < r.lapInstantMillis)
                std::snprintf(text, sizeof text, "  dubbel       %s  eerder gedrukt: de ronde van %s telt vanaf hier\n",
                              when.c_str(), localClockText(r.lapInstantMillis).c_str());
            else
                std::snprintf(text, sizeof text, "  dubbel       %s  al geteld (ronde van %s)\n", when.c_str(),
                              localClockText(r.lapInstantMillis).c_str());
            break;
        default:
            return "";
    }
    std::string line = text;
    // A counting station's press says whose it was; the keyboard's lines stay as they were.
    if (r.station[0] != '\0') line.insert(line.size() - 1, std::string("  door station ") + r.station);
    else if (r.event == JournalEvent::Dup) line.insert(line.size() - 1, "  door bord");
    // Under it, how the station's clock timed it: stamp + offset, and how sure.
    const PressTiming& t = r.timing;
    if (r.station[0] != '\0' && t.timed) {
        char timing[200];
        std::snprintf(timing, sizeof timing, "               klok %s: stempel %lld ms + verschil %lld ms (± %lld ms)%s\n",
                      r.station, static_cast<long long>(t.stamp), static_cast<long long>(t.offset),
                      static_cast<long long>(t.uncertainty),
                      t.estimated ? ", onzeker: geschat via de wandklok na een herstart" : "");
        line += timing;
    }
    return line;
}

// Whether a decision is about a team on the key.
bool decisionConcerns(const JournalRecord& r, uint8_t key) {
    const RaceRecord& race = adminRace();
    // A revocation names a decision and not a team, so it falls under no key. It shows up as the
    // mark behind the decision it took back.
    if (r.juryKind == JuryKind::Revoke) return false;
    if (r.juryKind == JuryKind::AddTeam) return r.key == key;
    // A slot is negative when the number has no team, hence the tests before indexing. The second
    // team counts only for a moved lap, which is therefore listed under both keys.
    int a = teamSlotOf(race, r.team, JournalNoKey), b = teamSlotOf(race, r.toTeam, JournalNoKey);
    return (a >= 0 && race.teams[a].key == key) || (r.juryKind == JuryKind::MoveLap && b >= 0 && race.teams[b].key == key);
}

std::string juryLine(const JournalRecord& r) {
    char text[256];
    describeDecision(r, adminRace(), text, sizeof text);
    // The decision number is the index into revoked, so numbers above MaxDecisions are kept out
    // and show as not revoked.
    bool revoked = r.count <= MaxDecisions && adminRace().revoked[static_cast<size_t>(r.count)];
    return "  jury         " + localClockText(r.instantMillis) + "  " + raceTimeText(r.raceSeconds) + "  beslissing " +
           std::to_string(r.count) + ": " + utf8Of(text) + (revoked ? " (teruggenomen)" : "") + "\n";
}

}  // namespace

std::string lapListing(const JournalTable& journal, const std::vector<uint8_t>& keys) {
    std::vector<uint8_t> shown = keys;
    if (shown.empty())
        for (const Standing& s : standingsInOrder()) shown.push_back(s.group->key);
    std::vector<CountedLap> laps = countedLaps();
    // The journal's lines are this race's only when the replay took them as such.
    bool ownJournal = adminRace().lapsEverCounted > 0 || adminRace().hasStart;
    std::string out;
    std::vector<uint8_t> done;
    for (uint8_t key : shown) {
        bool seen = false;
        for (uint8_t k : done) seen = seen || k == key;
        if (seen) continue;  // a key shared by two groups is listed once
        done.push_back(key);
        std::string names, figures;
        for (int i = 0; i <= groupTable.lastGroup; i++) {
            const Group& g = groupTable.groups[i];
            if (g.key != key) continue;
            names += (names.empty() ? "" : " / ") + shownText(utf8Of(g.name));
            figures += (figures.empty() ? "" : " / ") + std::to_string(g.laps);
        }
        out += (out.empty() ? "" : "\n") + std::string("toets ") + keyName(key) + ": " + names + ", " + figures +
               (figures == "1" ? " ronde" : " ronden") + " in kavrol.dat\n";
        // The teams' numbered lists and the journal's other lines of the key,
        // merged in order of instants (a line at a lap's instant after it).
        const RaceRecord& race = adminRace();
        struct Entry {
            int64_t instantMillis;
            std::string text;
        };
        std::vector<Entry> entries;
        // The key's lap lines, by their journal line, to find each counted lap's own.
        std::vector<std::pair<int, int>> lapLines;  // (journal line, record)
        for (int i = 0; ownJournal && i < journal.count; i++)
            if (journal.records[i].event == JournalEvent::Lap && journal.records[i].key == key)
                lapLines.push_back({journal.recordLine[i], i});
        std::vector<const RecordedLap*> ownLap(static_cast<size_t>(journal.count), nullptr);
        for (int t = 0; ownJournal && t < race.teamCount; t++) {
            const RecordedTeam& team = race.teams[race.order[t]];
            if (team.key != key) continue;
            for (int j = team.baseIndex; j < team.lapCount; j++) {
                const RecordedLap& lap = team.counted[j];
                int record = -1;
                for (const auto& l : lapLines)
                    if (lap.line > 0 && l.first == static_cast<int>(lap.line)) record = l.second;
                if (record >= 0) ownLap[static_cast<size_t>(record)] = &lap;
                // A lap with no lap line of this key (the jury's, or moved here) is listed from the list alone.
                if (record < 0 || journal.records[record].instantMillis != lap.instantMillis)
                    entries.push_back({lap.instantMillis, countedLine(race, lap)});
            }
        }
        std::vector<int16_t> withdrawn;  // numbers of the key's teams withdrawn so far
        for (int i = 0; ownJournal && i < journal.count; i++) {
            const JournalRecord& r = journal.records[i];
            std::string line;
            if (r.event == JournalEvent::Jury) {
                if (!decisionConcerns(r, key)) continue;
                line = juryLine(r);
                if (r.juryKind == JuryKind::Withdraw &&
                    !(r.count <= MaxDecisions && race.revoked[static_cast<size_t>(r.count)]))
                    withdrawn.push_back(r.team);
            } else if (r.key == key) {
                bool isWithdrawn = false;
                for (int16_t number : withdrawn) isWithdrawn = isWithdrawn || number == r.team || r.team == 0;
                line = eventLine(r, ownLap[static_cast<size_t>(i)], isWithdrawn);
            }
            if (!line.empty()) entries.push_back({r.instantMillis, line});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.instantMillis < b.instantMillis;
        });
        for (const Entry& e : entries) out += e.text;
        int counted = 0;
        for (const CountedLap& lap : laps) counted += lap.key == key;
        out += "  " + std::to_string(counted) + (counted == 1 ? " ronde" : " ronden") + " geteld in het logboek" +
               (figures.find('/') != std::string::npos ? " (de teams op deze toets samen)\n" : "\n");
    }
    return out;
}
