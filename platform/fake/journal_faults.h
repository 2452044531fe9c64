// Faults for the journal's file operations, in the build of
// platform/posix_journal_file.cpp that tests link (platform_journal_file_faulty).
#pragma once

struct JournalFaults {
    bool failAppends;     // every append fails
    int partialBytes;     // a failing append still writes this many bytes first
    bool failOpens;       // opening for appending fails
    int appends;          // appends attempted
};

extern JournalFaults journalFaults;

void resetJournalFaults();
