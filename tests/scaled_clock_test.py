#!/usr/bin/env python3
"""The scaled clock across processes: two probes started apart, with the
same LAPBOARD_TEST_CLOCK, read the same faked instant on the wall and the
monotonic clock, and it is the one the setting gives, running RATE times
faster than the real clock; pauseMillis waits RATE times shorter; local time
follows TZ. Without the setting the clock is the real one.

Usage: scaled_clock_test.py SCALED_CLOCK_PROBE
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check_that as check, finish  # noqa: E402

PROBE = os.path.abspath(sys.argv[1])
RATE = 40.0
FAKE_ORIGIN = 1797760800000  # 2026-12-20T10:00:00Z


def probe(setting):
    env = dict(os.environ, TZ="UTC")
    env.pop("LAPBOARD_TEST_CLOCK", None)
    if setting is not None:
        env["LAPBOARD_TEST_CLOCK"] = setting
    return subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)


def ask(process, line):
    process.stdin.write(line + "\n")
    process.stdin.flush()
    return process.stdout.readline().split()


real_origin = time.time() * 1000
setting = "%d %.3f %g" % (FAKE_ORIGIN, real_origin, RATE)
faked = lambda real: FAKE_ORIGIN + (real - real_origin) * RATE
first = probe(setting)
ask(first, "now")  # started and running
time.sleep(0.3)
second = probe(setting)
ask(second, "now")
# The slack: the milliseconds a probe takes to answer, scaled, and rounding.
for round_ in range(5):
    before = time.time() * 1000
    a = [int(v) for v in ask(first, "now")]
    b = [int(v) for v in ask(second, "now")]
    after = time.time() * 1000
    low, high = faked(before) - 2, faked(after) + 2
    check("round %d: the first probe's wall and monotonic clock are the setting's faked time" % round_,
          all(low <= v <= high for v in a), "%s not in [%d, %d]" % (a, low, high))
    check("round %d: the second probe, started 0.3 s later, reads the same time" % round_,
          all(low <= v <= high for v in b) and 0 <= b[0] - a[0] <= high - low, "%s, %s" % (a, b))
    time.sleep(0.05)
check("the faked clock ran on some %g times faster over the test" % RATE,
      faked(time.time() * 1000) - FAKE_ORIGIN > RATE * 300)
took = float(ask(first, "pause 2000")[0])
check("pauseMillis(2000) waits 2000 / %g real ms" % RATE, 2000 / RATE <= took < 2000 / RATE + 40, "%.1f ms" % took)
day = ask(second, "day")
seconds_of_day = int(day[1])
check("the local date and time of day follow the faked instant (TZ=UTC)",
      day[0] == "2026-12-20" and 36000 <= seconds_of_day < 36000 + 600, " ".join(day))
for p in (first, second):
    p.stdin.close()
    p.wait(timeout=5)

plain = probe(None)
before = time.time() * 1000
now = [int(v) for v in ask(plain, "now")]
after = time.time() * 1000
check("without the setting the wall clock is the real one", before - 2 <= now[0] <= after + 2, "%s" % now)
plain.stdin.close()
plain.wait(timeout=5)
finish("all scaled clock checks passed")
