// Faults of the journal's appends, in the fake storage calls that tests link
// (fake_files): a write to a file open for appending is the journal's.
// They add to the switches of file_faults.h; cutPower() clears both.
#pragma once

struct JournalFaults {
    bool failAppends;     // every append fails
    int partialBytes;     // a failing append still writes this many bytes first
    bool failOpens;       // opening for appending fails
    int appends;          // appends attempted
};

extern JournalFaults journalFaults;

void resetJournalFaults();
