// Following a journal another program writes: each new line applied as it
// comes, the whole file read again (once, its revocations noted first) when
// it was replaced or a revocation changed what counts.
#include <cstring>

#include "platform/platform_journal_file.h"
#include "race/race_record.h"
#include "race/record_internal.h"

FollowResult followJournal(JournalFollower& follower, RaceRecord& race, const char* path, const GroupTable* implied) {
    unsigned long long identity[2] = {0, 0};
    long long size = -1;
    JournalRead opened = openJournalReader(follower.reader, path);
    if (opened != JournalRead::Record) {
        bool had = follower.open;
        follower.open = false;
        follower.offset = 0;
        follower.lineNumber = 0;
        clearRaceRecord(race);
        if (!had && opened == JournalRead::Missing) return FollowResult::Missing;
        return opened == JournalRead::Missing ? FollowResult::Missing : FollowResult::Failed;
    }
    journalReaderIdentity(follower.reader, identity, size);
    // The first line tells a file made anew under a reused inode from the one followed.
    static char head[MaxJournalLineLength];
    int headLength = follower.open ? peekJournalReader(follower.reader, head, follower.headLength) : 0;
    bool sameHead = follower.open && headLength == follower.headLength &&
                    std::memcmp(head, follower.head, static_cast<size_t>(headLength)) == 0;
    if (!follower.open || identity[0] != follower.identity[0] || identity[1] != follower.identity[1] ||
        size < follower.offset || !sameHead) {
        // Read whole, once: its revocations noted, then its lines replayed.
        clearRaceRecord(race);
        JournalText text = readJournalHandle(follower.reader.handle, nullptr, 0);
        closeJournalReader(follower.reader);
        follower.open = false;
        follower.offset = 0;
        follower.lineNumber = 0;
        follower.badLines = 0;
        if (text.failed) {
            releaseJournalText();
            return FollowResult::Failed;
        }
        noteJournalRevocations(race, text.bytes, text.length);
        JournalLines lines = {text.bytes, text.length, 0, 0};
        JournalRecord record;
        JournalRead read;
        while ((read = nextJournalLine(lines, record)) != JournalRead::End) {
            if (read == JournalRead::BadLine) {
                follower.badLines++;
                continue;
            }
            if (implied && !race.hasTable && race.pendingCount < 0 && needsTable(record.event))
                installImplied(race, *implied);
            applyJournalRecord(race, record, lines.lineNumber);
        }
        race.revokedLate = false;
        // Remember the file's first line (or none while it has no whole one).
        const char* newline = static_cast<const char*>(
            std::memchr(text.bytes, '\n', static_cast<size_t>(text.length < MaxJournalLineLength ? text.length : MaxJournalLineLength)));
        follower.headLength = newline != nullptr ? static_cast<int>(newline - text.bytes) + 1 : 0;
        std::memcpy(follower.head, text.bytes, static_cast<size_t>(follower.headLength));
        releaseJournalText();
        follower.open = true;
        follower.identity[0] = identity[0];
        follower.identity[1] = identity[1];
        // A torn last line is read again next time, when it may be whole.
        follower.offset = lines.at;
        follower.lineNumber = lines.lineNumber;
        return FollowResult::Restarted;
    }
    if (size == follower.offset) {
        closeJournalReader(follower.reader);
        return FollowResult::Unchanged;
    }
    if (!seekJournalReader(follower.reader, follower.offset, follower.lineNumber)) {
        closeJournalReader(follower.reader);
        return FollowResult::Failed;
    }
    JournalRecord record;
    JournalRead read;
    while ((read = nextJournalRecord(follower.reader, record)) != JournalRead::End) {
        if (read == JournalRead::Failed) return FollowResult::Failed;
        if (read == JournalRead::BadLine) {
            follower.badLines++;
            continue;
        }
        if (implied && !race.hasTable && race.pendingCount < 0 && needsTable(record.event))
            installImplied(race, *implied);
        applyJournalRecord(race, record, follower.reader.lineNumber);
        if (race.revokedLate) {
            // A revocation changed what counts: the race is read again with it.
            closeJournalReader(follower.reader);
            follower.open = false;
            followJournal(follower, race, path, implied);
            return FollowResult::Restarted;
        }
    }
    follower.offset = follower.reader.completeBytes;
    follower.lineNumber = follower.reader.lineNumber;
    return FollowResult::Grew;
}
