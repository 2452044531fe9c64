"""For Python under tools/shifted-clock-tests.sh only (this folder is on PYTHONPATH there).

libfaketime 0.9.10 has two faults the shifted runs would trip over:
- with FAKETIME_DONT_FAKE_MONOTONIC=1 it moves the absolute monotonic
  deadline that Python 3.11's time.sleep hands to clock_nanosleep by the
  faked offset, and the kernel refuses it (EINVAL); a relative wait passes
  through as it is.
- the first preloaded process hands its semaphore to its children
  (FAKETIME_SHARED), and a child killed while it holds it (the tests kill
  programs on purpose) leaves every other one stuck at its next stat().
  Each program a test starts keeps a semaphore of its own, as it does in
  the plain run."""
import os
import select
import time

os.environ.pop("FAKETIME_SHARED", None)


def _sleep(seconds):
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        select.select([], [], [], left)


time.sleep = _sleep
