// The mirror's writer (lapboard --mirror DIR): a thread of its own keeps a
// copy of the journal (on a USB stick) level with the journal, so that a
// mirror whose calls never return holds up nobody but that thread.
//
// The caller says how many of the journal's bytes are on storage; the
// writer reads them from the journal file itself. That one number is the
// whole queue: bounded however far the mirror falls behind, nothing to drop
// when it does, and no bytes handed between threads. The bytes below it
// never change: the journal is only appended to, and a torn tail is cut
// back to a length at or above it.
//
// The thread has a table of open files of its own, so that a call stuck on
// the mirror holds none of the program's descriptors (the race directory's
// lock, its sockets) once the program has ended. It takes no signals. It
// writes only the mirror and its temporary, and only what the caller has
// flushed: a kill at any moment leaves the journal as it was, and the
// mirror holding a part of it that the next start brings level.
#pragma once

// What the writer has done, as one consistent picture.
struct MirrorWriterProgress {
    bool idle;          // every ask has been tried; false while one waits or is under way
    bool busy;          // an attempt is under way now
    bool failed;        // the last finished attempt failed (tried again at the next ask)
    unsigned attempts;  // attempts begun so far: one seen busy for long is a hang
};

// Asks for `mirror` to hold the first `journalBytes` bytes of `journal`
// (names of at most 1039 bytes, relative to the current directory). With
// `recheck`, or another name than the last ask's, the mirror is not taken
// to hold what it held: it is compared whole. Starts the thread at the
// first ask. Never waits: the writer holds the lock it shares with this
// only between its calls. False when the thread cannot be started or a
// name does not fit; the ask is then not taken.
bool askMirrorWriter(const char* journal, const char* mirror, long long journalBytes, bool recheck);

// The writer's progress now.
MirrorWriterProgress mirrorWriterProgress();

// Waits at most `millis` for the writer to be idle, and returns its progress
// then.
MirrorWriterProgress awaitMirrorWriter(int millis);
