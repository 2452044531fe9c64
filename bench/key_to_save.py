#!/usr/bin/env python3
"""Key to durable save: from a key written to the headless scoreboard to the
new "kavrol.dat" in place, against the bare cost of writing, fsyncing and
renaming a 1 KB file (and fsyncing the directory) on the same disk. The new
file is seen as soon as it is renamed into place, before the save's last
directory fsync, so the minimum can be below the bare sequence's.
Usage: key_to_save.py LAPBOARD [KEYS] [DIRECTORY]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

lapboard = os.path.abspath(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
directory = tempfile.mkdtemp(prefix="lapboard-keysave-", dir=sys.argv[3] if len(sys.argv) > 3 else None)
standings = os.path.join(directory, "kavrol.dat")
with open(standings, "w") as f:
    f.write("0%\n" + "".join("%s%%Team %d%%0%%99999%%0%%0%%\n" % (chr(97 + i), i) for i in range(12)))

program = subprocess.Popen([lapboard], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=directory,
                           env=dict(os.environ, LAPBOARD_FRONTEND="headless"))
time.sleep(1.5)
latencies = []
for i in range(count):
    before = os.stat(standings).st_ino
    start = time.perf_counter()
    program.stdin.write(b"z")  # belongs to no team: a sort and a save
    program.stdin.flush()
    while os.stat(standings).st_ino == before:
        pass
    latencies.append(time.perf_counter() - start)
    time.sleep(0.005 + (i % 7) * 0.004)  # keys land anywhere in the pass
program.stdin.close()
program.wait()

bare = []
payload = b"x" * 1024
for i in range(count):
    start = time.perf_counter()
    fd = os.open(os.path.join(directory, "bare.tmp"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, payload)
    os.fsync(fd)
    os.close(fd)
    os.rename(os.path.join(directory, "bare.tmp"), os.path.join(directory, "bare.dat"))
    dfd = os.open(directory, os.O_RDONLY)
    os.fsync(dfd)
    os.close(dfd)
    bare.append(time.perf_counter() - start)

ms = lambda values, q: 1000 * statistics.quantiles(values, n=100)[q - 1] if q < 100 else 1000 * max(values)
print("key to durable save: min %.2f ms, median %.2f ms, p95 %.2f ms" %
      (1000 * min(latencies), 1000 * statistics.median(latencies), ms(latencies, 95)))
print("bare write+fsync+rename+dir fsync of 1 KB: min %.2f ms, median %.2f ms" %
      (1000 * min(bare), 1000 * statistics.median(bare)))
print("ratio at the minimum: %.2f" % (min(latencies) / min(bare)))
print("ratio at the median (a key is handled as it arrives, also during the pause): %.2f" %
      (statistics.median(latencies) / statistics.median(bare)))
subprocess.run(["rm", "-rf", directory])
