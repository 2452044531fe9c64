#!/usr/bin/python3
"""A directory that stops answering: a FUSE file system (Debian's
python3-fusepy) that passes every call through to BACKING, until it reads
"hang" on its standard input. From then on every call waits, never
answered, until it reads "release". It is a USB stick whose writes never
return, as far as the program writing to it can tell.

It writes to LOG "mounted" once the mount is up, "held OP PATH" for the
first call it holds after each "hang", and "released" after each
"release". At the end of its standard input (the test that started it has
ended, whatever way) it lets every held call go, unmounts and exits, so
that nothing is left waiting on it.

Usage: hanging_fs.py MOUNTPOINT BACKING LOG
"""
import errno
import os
import subprocess
import sys
import threading

import fusepy

MOUNT, BACKING, LOG = sys.argv[1:4]
gate = threading.Condition()
hanging = False
held_reported = False


def note(text):
    with open(LOG, "a") as log:
        log.write(text + "\n")


def wait_at_gate(op, path):
    """Holds the call while the directory hangs."""
    global held_reported
    with gate:
        if hanging and not held_reported:
            held_reported = True
            note("held %s %s" % (op, path))
        while hanging:
            gate.wait()


def set_hanging(value):
    global hanging, held_reported
    with gate:
        hanging = value
        held_reported = False
        gate.notify_all()


def control():
    """Reads the test's commands; its end releases everything and unmounts."""
    for line in sys.stdin:
        if line.strip() == "hang":
            set_hanging(True)
            note("hanging")
        elif line.strip() == "release":
            set_hanging(False)
            note("released")
    set_hanging(False)
    subprocess.run(["umount", "-l", MOUNT], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class HangingDirectory(fusepy.Operations):
    use_ns = True

    def __call__(self, op, path, *args):
        wait_at_gate(op, path)
        try:
            return getattr(self, op)(path, *args)
        except OSError as error:
            raise fusepy.FuseOSError(error.errno or errno.EIO)

    def real(self, path):
        return os.path.join(BACKING, path.lstrip("/"))

    def init(self, path):
        note("mounted")
        threading.Thread(target=control, daemon=True).start()

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path)) if fh is None else os.fstat(fh)
        attributes = {key: getattr(st, key) for key in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid")}
        attributes.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return attributes

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                                    "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fdatasync(fh) if datasync else os.fsync(fh)

    def opendir(self, path):
        return 0

    def releasedir(self, path, fh):
        return 0

    def fsyncdir(self, path, datasync, fh):
        return 0

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def unlink(self, path):
        os.unlink(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)


if __name__ == "__main__":
    fusepy.FUSE(HangingDirectory(), MOUNT, foreground=True, nothreads=False, fsname="hanging-stick")
