// The jury's decisions: checked, journalled, then applied like a key.
#include "race/jury.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_clock.h"
#include "race/lap_registration.h"
#include "race/race_journal.h"
#include "race/race_state.h"
#include "race/standings_file.h"

namespace {

// The decision as the journal will hold it: formatted, then parsed back, so
// that what is applied is exactly the line on record.
bool asJournalled(JournalRecord& decision, char* line, int capacity, int& length) {
    // The formatted length counts the closing LF, so the parse gets one byte less while the append
    // in makeDecision() writes the full length. A length of 0 or less means nothing usable was
    // formatted, and both callers report that as BadName.
    length = formatJournalLine(decision, line, capacity);
    if (length <= 0) return false;
    return parseJournalLine(line, length - 1, decision);
}

// Fills in what the caller may not choose. With lastDecision at 4 the decision becomes number 5;
// that number is free for reuse if the decision is then refused, because lastDecision itself is
// not touched here.
void stamp(JournalRecord& decision, int64_t now) {
    decision.instantMillis = now;
    // Without a start there is no instant to count from, so race seconds stay 0.
    decision.raceSeconds = liveRace.hasStart ? raceSecondsBetween(liveRace.startInstantMillis, now) : 0;
    decision.event = JournalEvent::Jury;
    decision.count = liveRace.lastDecision + 1;
    // An added team gets the next free number here, overwriting whatever team the caller put in,
    // so that the journal line already carries it when the replay creates the team.
    if (decision.juryKind == JuryKind::AddTeam) decision.team = nextTeamNumber(liveRace);
}

const char* teamName(const RaceRecord& race, int16_t number) {
    int s = teamSlotOf(race, number, JournalNoKey);
    return s >= 0 ? race.teams[s].name : "?";
}

}  // namespace

std::string timeOfDayText(int64_t instantMillis) {
    LocalDateTime t = localDateTimeAt(instantMillis);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

// Each match overwrites `number`, so it means something only when exactly one team matched. With
// teams 3 and 7 on the key, `teams` ends at 2 and the result is 0, which checkDecision() refuses
// as a team number.
int16_t soleTeamOnKey(const RaceRecord& race, uint8_t key, int& teams) {
    int16_t number = 0;
    teams = 0;
    for (int i = 0; i < race.teamCount; i++) {
        const RecordedTeam& team = race.teams[race.order[i]];
        if (team.key != key) continue;
        number = team.number;
        teams++;
    }
    return teams == 1 ? number : 0;
}

bool parseDecision(const char* line, int length, JuryTexts& texts, JournalRecord& decision) {
    if (!parseJournalLine(line, length, decision) || decision.event != JournalEvent::Jury) return false;
    // Decodes one text into its own buffer. A missing text, one that fails to decode and a lone
    // "-" all end as an empty string, so the caller never meets a null pointer.
    auto plain = [](const char* text, int size, char* out) {
        if (text == nullptr || decodeJournalName(text, size, out, MaxJournalLineLength) < 0) out[0] = '\0';
        if (std::strcmp(out, "-") == 0) out[0] = '\0';
        return out;
    };
    // From here the decision points into `texts` instead of the journal line, so `texts` must
    // outlive every use of the decision.
    decision.by = plain(decision.by, decision.byLength, texts.by);
    decision.reason = plain(decision.reason, decision.reasonLength, texts.reason);
    decision.name = plain(decision.name, decision.nameLength, texts.name);
    decision.category = plain(decision.category, decision.categoryLength, texts.category);
    return true;
}

// Takes the same steps as makeDecision() up to the check, on its own copy of the decision, but
// appends nothing. `after` is filled only when the verdict is Fine.
JuryVerdict previewDecision(JournalRecord decision, bool force, RaceRecord& after) {
    int64_t now = clockMillis();
    // Even a preview needs a table to check against, so this can set up liveRace as a first key
    // would.
    if (!liveRace.hasTable) startRaceFromTable();
    stamp(decision, now);
    static char line[MaxJournalLineLength];
    int length;
    if (!asJournalled(decision, line, sizeof line, length)) return JuryVerdict::BadName;
    JuryVerdict verdict = checkDecision(liveRace, decision, force, now);
    if (verdict != JuryVerdict::Fine) return verdict;
    if (decision.juryKind == JuryKind::Revoke) {
        // The race replayed with the revocation among its own: what it settles counts.
        if (replayKeptJournal(after, &decision)) return JuryVerdict::Fine;
        // Another process's race (lapboard-admin beside a running board): its file.
        JournalText text = readJournalText(JournalFileName);
        // A failed read is replayed as an empty journal, so `after` is still rebuilt and not left
        // with old contents.
        replayJournalText(after, text.failed ? "" : text.bytes, text.failed ? 0 : text.length, nullptr, &decision);
        return JuryVerdict::Fine;
    }
    after = liveRace;
    applyJournalRecord(after, decision, 0);
    return JuryVerdict::Fine;
}

// The order matters: look up the request, stamp, format and parse back, check, append, and only
// then apply. Nothing reaches the journal unchecked, and liveRace does not change before its line
// has been offered to the journal.
JuryResult makeDecision(JournalRecord decision, bool force, bool unwrittenCounts) {
    JuryResult result = {JuryVerdict::Fine, false, 0, false, -1, {}};
    int64_t now = clockMillis();
    updateClockAt(now);
    if (!liveRace.hasTable) startRaceFromTable();
    // Decision numbers start at 1, so 0 means the request was not made before. This must come
    // before stamp(), or a retry would be given a new number and count twice.
    if (int32_t made = decisionOfRequest(liveRace, decision.request)) {
        // Made already: its client went before the answer, and asks again.
        result.id = made;
        result.repeated = true;
        result.made = decision;
        result.made.count = made;
        // Held lines reach the journal in order: with none held, it is there.
        result.journalled = heldJournalBytes() == 0;
        return result;
    }
    stamp(decision, now);
    // Static because result.made is handed back with texts that must stay valid until the next
    // decision; a buffer on the stack would be gone by then.
    static char line[MaxJournalLineLength];
    int length;
    if (!asJournalled(decision, line, sizeof line, length)) {
        result.verdict = JuryVerdict::BadName;
        return result;
    }
    result.verdict = checkDecision(liveRace, decision, force, now);
    if (result.verdict != JuryVerdict::Fine) return result;
    result.id = decision.count;
    result.made = decision;
    result.journalled = appendJournalLines(line, length);
    // The verdict stays Fine and the id is already set on this path, so a caller that passes
    // `unwrittenCounts` false must look at `journalled` to know whether the decision was made.
    if (!result.journalled && !unwrittenCounts) {
        // Left among the held lines, this one could still be written by a later append, and the
        // journal would then hold a decision the race never applied.
        dropHeldJournalLines();
        return result;
    }
    if (decision.juryKind == JuryKind::Revoke) {
        // The race replayed from the journal this process keeps, held lines
        // and all: what the revocations settle never counted. Only a journal
        // too large to keep is read again from the file.
        if (!replayKeptJournal(liveRace, nullptr)) {
            static GroupTable shown;
            int32_t start;
            // The standings are taken before the replay rebuilds liveRace, since the replay needs
            // them as they were shown until now.
            raceStandings(liveRace, shown, start);
            replayRaceJournal(liveRace, shown, start, now);
        }
    } else {
        applyJournalRecord(liveRace, decision, 0);
    }
    // Looked up after applying, because a team just added has no slot before that. A revocation
    // can touch several teams, so it names none.
    result.slot = decision.juryKind == JuryKind::Revoke ? -1 : teamSlotOf(liveRace, decision.team, decision.key);
    showRace();
    saveStandings();
    noteSaveOutcome();
    return result;
}

namespace {

// A lap the jury gave within the guard of one counted: said as a press from another place is.
void noteMerged(const JournalRecord& d, const RaceRecord& race, char* out, int capacity) {
    // race.merged may still describe an earlier decision, so its number must match this one's; 0
    // stands for no merge.
    if (race.merged.decision == 0 || race.merged.decision != d.count) return;
    size_t used = std::strlen(out);
    if (used + 1 >= static_cast<size_t>(capacity)) return;
    // The division drops the fraction toward zero, so the sign is taken from the milliseconds:
    // -3500 gives "-3 s", and -400 gives "-0 s" where the quotient alone would have lost the
    // minus.
    long long apart = race.merged.apartMillis / 1000;
    std::snprintf(out + used, static_cast<size_t>(capacity) - used, ": al geteld door %s (%c%lld s)",
                  pressSourceName(race, race.merged.source), race.merged.apartMillis < 0 ? '-' : '+',
                  apart < 0 ? -apart : apart);
}

}  // namespace

// `race` should be the race after the decision was applied: the name of an added team and the
// merge note are found only there. Text that does not fit in `capacity` is cut off, still
// terminated.
void describeDecision(const JournalRecord& d, const RaceRecord& race, char* out, int capacity) {
    const char* name = teamName(race, d.team);
    char given[MaxNameLength + 1];
    // Only a name that decodes to at least one character replaces the one from the race; otherwise
    // the team's present name, or "?", stays.
    if ((d.juryKind == JuryKind::Rename || d.juryKind == JuryKind::AddTeam) && d.name != nullptr &&
        decodeJournalName(d.name, d.nameLength, given, sizeof given) > 0)
        name = given;
    switch (d.juryKind) {
        case JuryKind::AddLap:
            std::snprintf(out, static_cast<size_t>(capacity), "ronde erbij voor %s om %s", name,
                          timeOfDayText(d.lapInstantMillis).c_str());
            noteMerged(d, race, out, capacity);
            return;
        case JuryKind::RemoveLap:
            std::snprintf(out, static_cast<size_t>(capacity), "ronde van %s om %s geschrapt", name,
                          timeOfDayText(d.lapInstantMillis).c_str());
            return;
        case JuryKind::MoveLap:
            std::snprintf(out, static_cast<size_t>(capacity), "ronde van %s naar %s (%s)", name,
                          teamName(race, d.toTeam), timeOfDayText(d.lapInstantMillis).c_str());
            noteMerged(d, race, out, capacity);
            return;
        case JuryKind::Adjust:
            // The sign is always printed and only one lap either way takes the singular: -1 gives
            // "straf -1 ronde", 2 gives "bonus +2 ronden".
            std::snprintf(out, static_cast<size_t>(capacity), "%s %+d %s voor %s", d.laps < 0 ? "straf" : "bonus",
                          d.laps, d.laps == 1 || d.laps == -1 ? "ronde" : "ronden", name);
            return;
        case JuryKind::AddTeam:
            std::snprintf(out, static_cast<size_t>(capacity), "team %s erbij", name);
            return;
        case JuryKind::Rename:
            std::snprintf(out, static_cast<size_t>(capacity), "team %d heet nu %s", d.team, name);
            return;
        case JuryKind::Withdraw:
            std::snprintf(out, static_cast<size_t>(capacity), "%s teruggetrokken", name);
            return;
        case JuryKind::Revoke:
            std::snprintf(out, static_cast<size_t>(capacity), "beslissing %d teruggenomen", d.revokes);
            return;
    }
    // Reached only by a kind outside the cases above; it leaves an empty line instead of the
    // buffer's old contents.
    out[0] = '\0';
}
