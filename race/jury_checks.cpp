// The jury's checks of a decision against the race as it stands.
#include "race/race_record.h"

#include "race/finish_rule.h"

// Returns the index in `counted`, not the lap number, and -1 when there is none. Entries before
// baseIndex are passed over, as in the other searches here.
int lapOfNumber(const RecordedTeam& team, int32_t number) {
    for (int i = team.baseIndex; i < team.lapCount; i++)
        if (team.counted[i].number == number) return i;
    return -1;
}

namespace {

// Whether a lap at `instantMillis` would give the team a lap shorter than the
// guard: from its starting mark, or (with `nearLaps`) to or from a counted lap.
bool shorterThanGuard(const RaceRecord& race, const RecordedTeam& team, int64_t instantMillis, bool nearLaps) {
    // An instant before the starting mark gives a negative difference and so is refused too. With
    // a guard of 10 s and a mark at 12:00:00, 12:00:09.999 is too short and 12:00:10 is not.
    if (instantMillis - startingMarkInstant(race, team) < DebounceMillis) return true;
    if (!nearLaps) return false;
    for (int i = team.baseIndex; i < team.lapCount; i++) {
        int64_t apart = instantMillis - team.counted[i].instantMillis;
        if (apart > -DebounceMillis && apart < DebounceMillis) return true;
    }
    return false;
}

}  // namespace

// Changes nothing, so previewDecision() and makeDecision() can share it. The tests run in order
// and the first that fails gives the verdict; a team's slot is used as an index only after
// slotOk() has accepted its number.
JuryVerdict checkDecision(const RaceRecord& race, const JournalRecord& d, bool force, int64_t nowMillis) {
    // `force` lifts this one test and no other: a forced AddLap must still have a lap instant
    // inside the race.
    if (race.hasStart && finishClosedAt(race.startInstantMillis, nowMillis) && !force) return JuryVerdict::RaceOver;
    auto slotOk = [&](int16_t number) { return number > 0 && teamSlotOf(race, number, JournalNoKey) >= 0; };
    switch (d.juryKind) {
        case JuryKind::AddLap:
            if (!race.hasStart) return JuryVerdict::NotStarted;
            if (!slotOk(d.team)) return JuryVerdict::NoTeam;
            // Both ends are inclusive: a lap at the start instant or at this very moment passes
            // here, though the guard below can still refuse the former.
            if (d.lapInstantMillis < race.startInstantMillis || finishClosedAt(race.startInstantMillis, d.lapInstantMillis) ||
                d.lapInstantMillis > nowMillis)
                return JuryVerdict::OutsideRace;
            // Within the guard of a counted lap it merges with that lap (a press
            // of it); only the start or the team's addition refuses it.
            if (shorterThanGuard(race, race.teams[teamSlotOf(race, d.team, JournalNoKey)], d.lapInstantMillis, false))
                return JuryVerdict::ShorterThanGuard;
            return JuryVerdict::Fine;
        case JuryKind::RemoveLap:
        case JuryKind::MoveLap: {
            if (!slotOk(d.team)) return JuryVerdict::NoTeam;
            if (d.juryKind == JuryKind::MoveLap && !slotOk(d.toTeam)) return JuryVerdict::NoTeam;
            if (d.juryKind == JuryKind::MoveLap && d.toTeam == d.team) return JuryVerdict::SameTeam;
            const RecordedTeam& team = race.teams[teamSlotOf(race, d.team, JournalNoKey)];
            bool found = false;
            // The lap is identified by its exact instant in milliseconds: one counted at
            // 12:00:05.250 is not found by 12:00:05.000.
            for (int i = team.baseIndex; i < team.lapCount; i++)
                found = found || team.counted[i].instantMillis == d.lapInstantMillis;
            if (!found) return JuryVerdict::NoSuchLap;
            // Moved to a team timed from later (an added one), the lap would be short or negative.
            if (d.juryKind == JuryKind::MoveLap &&
                shorterThanGuard(race, race.teams[teamSlotOf(race, d.toTeam, JournalNoKey)], d.lapInstantMillis, false))
                return JuryVerdict::ShorterThanGuard;
            return JuryVerdict::Fine;
        }
        case JuryKind::Adjust:
        case JuryKind::Withdraw:
            return slotOk(d.team) ? JuryVerdict::Fine : JuryVerdict::NoTeam;
        case JuryKind::Rename:
            if (!slotOk(d.team)) return JuryVerdict::NoTeam;
            [[fallthrough]];
        case JuryKind::AddTeam: {
            // Rename falls through to here as well, so the kind is tested again: a full table must
            // not stop a team from being renamed.
            if (d.juryKind == JuryKind::AddTeam && race.teamCount >= MaxGroups) return JuryVerdict::TooManyTeams;
            char name[MaxNameLength + 1];
            // The decoded name is thrown away; only its length matters. Zero (empty) and negative
            // (not decodable) are both refused.
            if (d.name == nullptr || decodeJournalName(d.name, d.nameLength, name, sizeof name) <= 0)
                return JuryVerdict::BadName;
            return JuryVerdict::Fine;
        }
        case JuryKind::Revoke:
            // The range tests must come first, as they keep the index into `revoked` within
            // bounds. With lastDecision at 5, numbers 1 to 5 can be revoked once each; 0 and 6 are
            // refused, and since the revocation itself is stamped 6 it cannot name itself.
            if (d.revokes < 1 || d.revokes > race.lastDecision || d.revokes > MaxDecisions ||
                race.revoked[static_cast<size_t>(d.revokes)])
                return JuryVerdict::NoSuchDecision;
            return JuryVerdict::Fine;
    }
    // Only a kind outside the enum's cases gets here, and it is refused, not let through.
    return JuryVerdict::NoTeam;
}

const char* juryVerdictText(JuryVerdict verdict) {
    switch (verdict) {
        case JuryVerdict::Fine: return "";
        case JuryVerdict::NoTeam: return "geen team op die toets";
        case JuryVerdict::NoSuchLap: return "dat team heeft die ronde niet";
        case JuryVerdict::OutsideRace: return "die tijd ligt buiten de race";
        case JuryVerdict::SameTeam: return "de ronde staat al bij dat team";
        // The 30 is written out in the text while the check uses MaxGroups, so the two must be
        // changed together.
        case JuryVerdict::TooManyTeams: return "er zijn al 30 teams";
        case JuryVerdict::BadName: return "geen geldige naam";
        case JuryVerdict::RaceOver: return "de race is afgelopen; voeg --force toe om de beslissing toch vast te leggen";
        case JuryVerdict::NoSuchDecision: return "geen beslissing met dat nummer om terug te nemen";
        case JuryVerdict::NotStarted: return "de race is nog niet gestart";
        // Likewise the 10 s must keep in step with DebounceMillis.
        case JuryVerdict::ShorterThanGuard: return "dan had het team een ronde korter dan 10 s (de wacht)";
    }
    return "";
}
