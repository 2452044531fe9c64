// The system calls beneath every file layer of platform/: the standings
// file, the journal, exports and team lists all reach storage through these.
//
// Each is the POSIX call of the same meaning (open, read, write, fsync,
// fdatasync, close, unlink, rmdir, link, rename, ftruncate), with its return
// value and errno. The real build links platform/posix_storage.cpp; tests
// link platform/fake/fake_storage.cpp instead, which runs the same real
// calls with fault switches and the power-cut model around each one (see
// platform/fake/file_faults.h). Calls that only look (stat, lseek, fcntl,
// readlink, flock) are not part of the seam: they change nothing a power
// cut could lose.
#pragma once

// As open(2); `mode` matters only with O_CREAT.
int storageOpen(const char* name, int flags, int mode);

// As read(2) and write(2).
long storageRead(int fd, void* buffer, long capacity);
long storageWrite(int fd, const void* bytes, long length);

// As fsync(2) and fdatasync(2); on a directory's descriptor, the flush of
// its entries.
int storageSync(int fd);
int storageDataSync(int fd);

// As close(2).
int storageClose(int fd);

// As unlink(2), rmdir(2), link(2), rename(2) and ftruncate(2).
int storageUnlink(const char* name);
int storageRemoveDirectory(const char* name);
int storageLink(const char* existing, const char* newName);
int storageRename(const char* from, const char* to);
int storageTruncate(int fd, long long length);
