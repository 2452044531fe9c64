#!/usr/bin/python3
"""A directory that stops answering: a FUSE file system (Debian's
python3-fusepy) that passes every call through to BACKING, until it reads
"hang" on its standard input. From then on every call waits, never
answered, until it reads "release". It is a USB stick whose writes never
return, as far as the program writing to it can tell. "hang write" holds
only the calls that write data; "pass" lets one held call (the one held
now, or else the next) go on and holds the rest.

It writes to LOG "mounted" once the mount is up, "hanging" after each
"hang", "held OP PATH" for each call it starts to hold, and "released"
after each "release". At the end of its standard input (the test that
started it has ended, whatever way: start it in a session of its own, so
that a kill of the test's process group leaves it to do this) it lets
every held call go, unmounts and exits, so that nothing is left waiting on
it.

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
held = None  # None, "all" or the one call held ("write")
passes = 0   # held calls to let go on


def note(text):
    with open(LOG, "a") as log:
        log.write(text + "\n")


def holds(op):
    return held == "all" or held == op


def wait_at_gate(op, path):
    """Holds the call while the directory hangs for it."""
    global passes
    with gate:
        if not holds(op):
            return
        if passes == 0:
            note("held %s %s" % (op, path))
        while holds(op) and passes == 0:
            gate.wait()
        if holds(op):
            passes -= 1


def set_held(value):
    global held, passes
    with gate:
        held = value
        passes = 0
        gate.notify_all()


def let_one_pass():
    global passes
    with gate:
        passes += 1
        gate.notify_all()


def control():
    """Reads the test's commands. Their end releases everything, unmounts
    and ends the process, which ends the FUSE connection: a call still in
    the kernel then fails instead of waiting for an answer."""
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["hang"]:
            set_held(words[1] if len(words) > 1 else "all")
            note("hanging")
        elif words == ["pass"]:
            let_one_pass()
        elif words == ["release"]:
            set_held(None)
            note("released")
    set_held(None)
    subprocess.run(["umount", "-l", MOUNT], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os._exit(0)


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
