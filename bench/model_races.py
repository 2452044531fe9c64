#!/usr/bin/env python3
"""The long run of the model-based races: N random races (kills, restarts and
every kind of decision, see tests/model_races_test.py) on the real programs,
each checked against the model of the documented rules. Prints the seed,
what the races did, races a minute, and each failed race's seed.

Usage: model_races.py LAPBOARD LAPBOARD-ADMIN [N] [SEED] [STEPS]
"""
import os
import subprocess
import sys
import time

top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
lapboard, admin = sys.argv[1:3]
races = sys.argv[3] if len(sys.argv) > 3 else "750"
extra = (["--seed", sys.argv[4]] if len(sys.argv) > 4 else []) + (["--steps", sys.argv[5]] if len(sys.argv) > 5 else [])
began = time.monotonic()
run = subprocess.run([sys.executable, os.path.join(top, "tests", "model_races_test.py"), lapboard, admin,
                      "--races", races] + extra, capture_output=True, text=True)
took = time.monotonic() - began
lines = run.stdout.splitlines()
for line in lines:
    # The summary lines and the failures; the passing checks print nothing.
    if not line.startswith("  ") or "FAILED" in line:
        print(line)
print("%s races in %.0f s: %.1f races a minute" % (races, took, int(races) * 60 / took))
sys.exit(run.returncode)
