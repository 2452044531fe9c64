// Fault switches for the fault-injecting build of the file operations.
//
// Link `platform_files_faulty` instead of `platform_files` to use them. Every
// operation of platform_files.h that touches the file system counts as one
// step. With `stopAfter` = n, the first n steps run and every later one does
// nothing and fails, as if the process had stopped at that instant. With
// `failKind` set, each operation of that kind fails with `failErrno` and
// leaves the file system as the real failure would.
#pragma once

enum class FileOp { None, Create, Write, Sync, Close, Remove, Link, Rename, SyncDirectory };

struct FileFaults {
    int stopAfter;    // -1: never stop
    FileOp failKind;  // FileOp::None: no injected failure
    int failErrno;
    int steps;        // steps run so far
    bool stopped;
};

extern FileFaults fileFaults;

// Clears every switch and the step count.
void resetFileFaults();
