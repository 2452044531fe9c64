// The model of storage behind the fake file layers: fault steps, and which
// bytes and directory entries a power cut would keep.
//
// The fake storage calls (platform/fake/fake_storage.cpp), beneath every file
// layer of platform/, call these around their real POSIX calls, so that
// cutPower() (file_faults.h) sees the standings file, the journal and every
// other file of the current directory alike.
#pragma once

#include "platform/fake/file_faults.h"

// One step of an operation of `kind` (see file_faults.h): false when the
// process has stopped or the operation must fail, with errno set. A step
// that can change a file starts the model first.
bool faultStep(FileOp kind);

// An operation that is no step: false after a stop, or when `kind` must
// fail (errno set). FileOp::None fails only after a stop.
bool faultAllowed(FileOp kind);

// `fd` is a file the operation has just created: none of its bytes are safe
// until it is synced.
void modelFileCreated(int fd);

// Every byte of `fd`'s file is safe now (a completed fsync or fdatasync).
void modelFileSynced(int fd);

// `fd`, a directory, was flushed: when it is the current directory, its
// entries as they stand are safe now.
void modelDirectorySynced(int fd);

// The descriptors of files opened through the fake: a power cut ends every
// one still open. Calls on a descriptor it ended fail (EBADF); its close
// frees it.
void modelOpened(int fd);
void modelClosed(int fd);
bool modelDescriptorGone(int fd);
