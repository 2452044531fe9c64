// A station's replica of the main board's journal: "kavrol.log" in the
// station's own directory, grown only by the journal's bytes the board
// sends, each append flushed before the presses it acknowledges count as
// done. The station's race is the replay of it (race/'s followJournal).
#pragma once

#include <string>

#include "race/race_record.h"

// The bytes of the replica's end a station reports, by their digest.
constexpr int ReplicaTailBytes = 64;

struct Replica {
    int file = -1;       // open for appending; -1 when not open
    long long size;      // its bytes on storage
    char tail[ReplicaTailBytes];
    int tailLength;
    JournalFollower follower;
};

// Opens (or makes) the replica for appending and reads its size and tail.
// A replica that cannot be opened has size 0 and takes no bytes.
void openReplica(Replica& replica);
// Closes the replica's file.
void closeReplica(Replica& replica);

// The digest of the replica's tail, as /sync's request carries it.
std::string replicaTailDigest(const Replica& replica);

enum class ReplicaAppend {
    Nothing,   // no byte of `bytes` is new, or they start past the replica's end
    Appended,  // the new bytes are on storage
    Failed,    // the append failed; what part of it reached the file is cut off again
};

// Appends what the replica lacks of `bytes`, which the journal holds from
// `offset` on.
ReplicaAppend appendReplica(Replica& replica, const std::string& bytes, long long offset);

enum class ReplicaAside {
    Moved,   // under `aside` now; a new, empty replica is open
    Failed,  // it could not be renamed: the replica is closed and nothing is appended
};

// The board's journal no longer continues the replica (another race, or a
// board that took over with less): the replica is kept under the name
// "kavrol-replica-MILLIS.log" (`nowMillis` on the wall clock), written into
// `aside`, and a new one begun.
ReplicaAside setReplicaAside(Replica& replica, int64_t nowMillis, char aside[80]);

// The replica's new lines replayed into `race`.
FollowResult followReplica(Replica& replica, RaceRecord& race);
