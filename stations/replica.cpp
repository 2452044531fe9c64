// A station's replica of the main board's journal.
#include "stations/replica.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_journal_file.h"
#include "race/journal.h"
#include "stations/signing.h"

namespace {

// Rebuilds the tail in memory from storage, going by `replica.size`, which the caller must have
// set first. On an empty replica or a failed open, seek or read the tail is left empty, not stale.
void readReplicaTail(Replica& replica) {
    replica.tailLength = 0;
    if (replica.size <= 0) return;
    int file = journalFileOpenRead(JournalFileName);
    if (file < 0) return;
    // A replica of 100 bytes is read from 36, one of 40 from 0; so the read is at most
    // ReplicaTailBytes long and fits `tail`.
    long long from = replica.size > ReplicaTailBytes ? replica.size - ReplicaTailBytes : 0;
    if (journalFileSeek(file, from)) {
        int n = journalFileRead(file, replica.tail, static_cast<int>(replica.size - from));
        replica.tailLength = n > 0 ? n : 0;
    }
    journalFileClose(file);
}

}  // namespace

void openReplica(Replica& replica) {
    closeReplica(replica);
    replica.file = journalFileOpenAppend(JournalFileName);
    replica.size = replica.file >= 0 ? journalFileSize(replica.file) : 0;
    if (replica.size < 0) replica.size = 0;
    readReplicaTail(replica);
}

// Setting -1 makes a second close do nothing and makes appendReplica() answer Failed until the
// replica is opened again.
void closeReplica(Replica& replica) {
    if (replica.file >= 0) journalFileClose(replica.file);
    replica.file = -1;
}

std::string replicaTailDigest(const Replica& replica) { return tailDigest(replica.tail, replica.tailLength); }

ReplicaAppend appendReplica(Replica& replica, const std::string& bytes, long long offset) {
    if (offset > replica.size || offset + static_cast<long long>(bytes.size()) <= replica.size)
        return ReplicaAppend::Nothing;
    // The check above keeps `skip` within `bytes` and leaves at least one new byte. With size 100,
    // 50 bytes from offset 80 skip 20 and append 30.
    size_t skip = static_cast<size_t>(replica.size - offset);
    const char* part = bytes.data() + skip;
    int length = static_cast<int>(bytes.size() - skip);
    if (replica.file < 0 || !journalFileAppend(replica.file, part, length)) {
        // What part reached the file (a full disk) is cut off: the board
        // continues a replica only where it ends in a whole line. Where that
        // fails too, the size is read again from the file.
        if (replica.file >= 0 && !journalFileTruncate(replica.file, replica.size))
            replica.size = journalFileSize(replica.file);
        // The size may have changed with a failed cut, so the tail is read anew to match it.
        readReplicaTail(replica);
        return ReplicaAppend::Failed;
    }
    replica.size += length;
    int keep = length < ReplicaTailBytes ? length : ReplicaTailBytes;
    if (keep < ReplicaTailBytes) {
        // Only as much of the old tail stays as leaves room for the new bytes. A full tail of 64
        // with 10 new ones keeps its last 54, moved to the front; a tail of 20 stays whole and
        // grows to 30.
        int old = replica.tailLength + keep > ReplicaTailBytes ? ReplicaTailBytes - keep : replica.tailLength;
        std::memmove(replica.tail, replica.tail + replica.tailLength - old, static_cast<size_t>(old));
        replica.tailLength = old;
    } else {
        // 64 new bytes or more fill the tail by themselves.
        replica.tailLength = 0;
    }
    std::memcpy(replica.tail + replica.tailLength, part + length - keep, static_cast<size_t>(keep));
    replica.tailLength += keep;
    return ReplicaAppend::Appended;
}

ReplicaAside setReplicaAside(Replica& replica, int64_t nowMillis, char aside[80]) {
    // Closed before the rename, and left closed when that fails, so that no later append reaches
    // the old journal. `aside` is filled in either case.
    closeReplica(replica);
    std::snprintf(aside, 80, "kavrol-replica-%lld.log", static_cast<long long>(nowMillis));
    JournalMove moved = journalFileMove(JournalFileName, aside);
    // A replica that is not there has nothing to keep.
    if (moved != JournalMove::Moved && moved != JournalMove::Missing) return ReplicaAside::Failed;
    openReplica(replica);
    return ReplicaAside::Moved;
}

FollowResult followReplica(Replica& replica, RaceRecord& race) {
    return followJournal(replica.follower, race, JournalFileName, nullptr);
}
