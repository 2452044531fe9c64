// The model of storage behind the fake file layers: fault steps, and which
// bytes and directory entries a power cut would keep.
//
// A fake layer (the files of platform_files.h; an append-only journal file
// can join the same way) calls these around its real POSIX operations on the
// current directory, so that cutPower() (file_faults.h) sees them all.
#pragma once

#include "platform/fake/file_faults.h"

// One step of an operation of `kind` (see file_faults.h): false when the
// process has stopped or the operation must fail, with errno set. A step
// that can change a file starts the model first.
bool faultStep(FileOp kind);

// An operation that is no step: false after a stop, or when `kind` must
// fail (errno set).
bool faultAllowed(FileOp kind);

// `fd` is a file the operation has just created: none of its bytes are safe
// until it is synced.
void modelFileCreated(int fd);

// Every byte of `fd`'s file is safe now (a completed fsync or fdatasync).
void modelFileSynced(int fd);

// The current directory's entries, as they stand, are safe now.
void modelDirectorySynced();

// The fake layers' descriptors: a power cut closes every one still open.
// A handle whose `cutCount` differs from powerCutCount() is gone.
void modelOpened(int fd);
void modelClosed(int fd);
int powerCutCount();
