#!/usr/bin/env python3
"""lapboard's mutation run.

Each mutant in tools/mutants.txt is one changed line. The run copies the
sources of a commit (or of a work tree) into a scratch folder, builds them
once, and then for each mutant: applies it, rebuilds incrementally, runs
ctest with --stop-on-failure (the tests of the mutant's area first, then the
rest), records whether a test failed (killed, by which test) or none did
(survived), and puts the line back. The caller's work tree is never written.

A mutant whose pattern does not match exactly one line, or whose build fails,
is "invalid" and not counted. Mutants marked equivalent are not run unless
--run-equivalent is given, and never counted.

The two 60 s fuzzers (fuzz_standings_60s, fuzz_startup_60s) need the clang
fuzz build; it is not made and they are not run unless --with-fuzz is given.

  tools/mutation-run.py --list                  # the mutants, checked against HEAD
  tools/mutation-run.py                         # every mutant, at HEAD
  tools/mutation-run.py --only 'race-*' --jobs 6
  tools/mutation-run.py --tree . --only platform-jury-socket-mode
"""

import argparse
import fnmatch
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

AREAS = ("race", "app", "stations", "platform", "web", "admin", "display", "report")
FUZZ_TESTS = ("fuzz_standings_60s", "fuzz_startup_60s")
KEYS = ("id", "area", "file", "line", "regex", "replace", "what", "equivalent", "tests")


class Mutant:
    def __init__(self, fields, where):
        self.where = where
        self.id = fields.get("id", "")
        self.area = fields.get("area", "")
        self.file = fields.get("file", "")
        self.line = fields.get("line")
        self.regex = fields.get("regex")
        self.replace = fields.get("replace")
        self.what = fields.get("what", "")
        self.equivalent = fields.get("equivalent")
        self.tests = fields.get("tests")


def parse_list(path):
    """The mutants and the area test patterns of the list file."""
    mutants, area_tests, problems = [], {}, []
    fields, start = {}, 0

    def finish():
        if fields:
            mutants.append(Mutant(dict(fields), f"{path}:{start}"))
            fields.clear()

    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            if text.startswith("#"):
                continue
            if not text.strip():
                finish()
                continue
            if text.startswith("@area "):
                parts = text.split(None, 2)
                if len(parts) != 3 or parts[1] not in AREAS:
                    problems.append(f"{path}:{number}: expected '@area AREA REGEX'")
                else:
                    area_tests[parts[1]] = parts[2].strip()
                continue
            key, sep, value = text.partition(":")
            if not sep or key not in KEYS:
                problems.append(f"{path}:{number}: expected 'KEY: value' with KEY one of {', '.join(KEYS)}")
                continue
            if not fields:
                start = number
            if key in fields:
                problems.append(f"{path}:{number}: {key} given twice")
            # One space after the colon belongs to the syntax; the rest is the value.
            fields[key] = value[1:] if value.startswith(" ") else value
    finish()

    seen = set()
    for m in mutants:
        def bad(why):
            problems.append(f"{m.where}: {m.id or '(no id)'}: {why}")
        if not m.id:
            bad("no id")
        elif m.id in seen:
            bad("id used twice")
        seen.add(m.id)
        if m.area not in AREAS:
            bad(f"area must be one of {', '.join(AREAS)}")
        if not m.file:
            bad("no file")
        if (m.line is None) == (m.regex is None):
            bad("give exactly one of line: and regex:")
        if m.replace is None:
            bad("no replace: (an empty one removes the line's text)")
        if not m.what:
            bad("no what: (the behaviour it breaks)")
        if m.regex is not None:
            try:
                re.compile(m.regex)
            except re.error as e:
                bad(f"regex: {e}")
    return mutants, area_tests, problems


def locate(mutant, root):
    """(path, original text, mutated text, line number), or an error string."""
    path = os.path.join(root, mutant.file)
    try:
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
    except OSError as e:
        return f"cannot read {mutant.file}: {e.strerror}"
    lines = text.splitlines(keepends=True)
    if mutant.line is not None:
        wanted = mutant.line.strip()
        hits = [i for i, l in enumerate(lines) if l.strip() == wanted]
    else:
        pattern = re.compile(mutant.regex)
        hits = [i for i, l in enumerate(lines) if pattern.search(l.rstrip("\r\n"))]
    if len(hits) != 1:
        return f"pattern matches {len(hits)} lines of {mutant.file}, not exactly one"
    i = hits[0]
    old = lines[i]
    body = old.rstrip("\r\n")
    ending = old[len(body):]
    indent = body[: len(body) - len(body.lstrip())]
    replacement = mutant.replace
    if replacement and not replacement[0].isspace():
        replacement = indent + replacement
    if replacement.rstrip() == body.rstrip():
        return "the replacement leaves the line as it is"
    lines[i] = replacement + ending
    return path, text, "".join(lines), i + 1


def run(cmd, log, cwd=None, env=None, timeout=None):
    """Runs a command with its output appended to `log`; (status, seconds). Status None: timed out."""
    started = time.monotonic()
    with open(log, "a") as out:
        out.write(f"$ {' '.join(cmd)}\n")
        out.flush()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop(proc)
            status = None
        except BaseException:
            stop(proc)
            raise
    return status, time.monotonic() - started


def stop(proc):
    """Ends the process group this tool started for `proc`."""
    for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            pass


FAILED_LINE = re.compile(r"^\s*\d+ - (.*) \(([^()]*)\)\s*$")


def failed_tests(log, since):
    """The tests ctest listed as failed in the part of `log` after offset `since`: [(name, how)]."""
    with open(log, errors="replace") as f:
        f.seek(since)
        text = f.read()
    failed, inside = [], False
    for line in text.splitlines():
        if line.startswith("The following tests FAILED:"):
            inside = True
            continue
        if inside:
            m = FAILED_LINE.match(line)
            if m:
                failed.append((m.group(1), m.group(2)))
            elif line.strip():
                inside = False
    return failed


def either(patterns):
    patterns = [p for p in patterns if p]
    return "|".join(f"({p})" for p in patterns)


def list_tests(build):
    """The tests of the build: [(number, name)] in ctest's numbering."""
    listed = subprocess.run(["ctest", "-N"], cwd=build, capture_output=True, text=True, check=True).stdout
    return [(int(n), name) for n, name in re.findall(r"Test\s+#(\d+): (.*)", listed)]


def test_costs(build):
    """Seconds each test took in the last run, from ctest's own record of it."""
    costs = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt"), errors="replace") as f:
            for line in f:
                if line.startswith("---"):
                    break
                parts = line.rsplit(None, 2)
                if len(parts) == 3:
                    try:
                        costs[parts[0]] = float(parts[2])
                    except ValueError:
                        pass
    except OSError:
        pass
    return costs


def test_phases(tests, costs, patterns, exclude, quick_seconds):
    """The tests in the order they run, as lists of test numbers: for each
    pattern in turn (the mutant's own, its area's, then every test left)
    its quick tests, then its slow ones. A kill by a quick test then waits
    for no long test that ctest would have started first."""
    left = [(n, name) for n, name in tests if not (exclude and re.search(exclude, name))]
    phases = []
    for pattern in patterns + [None]:
        group = [(n, name) for n, name in left if pattern is None or re.search(pattern, name)]
        left = [t for t in left if t not in group]

        def slow(name):
            # Without a record of its time, a test of gtest's (Suite.Case) counts as quick.
            return costs[name] > quick_seconds if name in costs else "." not in name

        for part in ([n for n, name in group if not slow(name)], [n for n, name in group if slow(name)]):
            if part:
                phases.append(part)
    return phases


def run_tests(build, phases, args, limit, log):
    """Runs the phases in turn, stopping at the first failure.

    Returns (status, killer, seconds): status "killed", "survived",
    "timeout" or "error"."""
    started = time.monotonic()
    for numbers in phases:
        left = limit - (time.monotonic() - started)
        if left <= 0:
            return "timeout", "", time.monotonic() - started
        cmd = ["ctest", "--stop-on-failure", "--output-on-failure", "-j", str(args.jobs),
               "--timeout", str(args.test_timeout), "-I", "0,0,0," + ",".join(str(n) for n in numbers)]
        since = os.path.getsize(log) if os.path.exists(log) else 0
        status, _ = run(cmd, log, cwd=build, timeout=left)
        if status is None:
            return "timeout", "", time.monotonic() - started
        if status != 0:
            failed = failed_tests(log, since)
            if not failed:
                return "error", f"ctest ended with status {status} and named no failed test", \
                    time.monotonic() - started
            return "killed", ", ".join(f"{name} ({how})" for name, how in failed), time.monotonic() - started
    return "survived", "", time.monotonic() - started


def export_sources(args, repo, into):
    """The commit's tracked files, or the work tree's tracked and untracked ones, into `into`."""
    os.makedirs(into)
    if args.tree:
        tree = os.path.abspath(args.tree)
        listing = subprocess.run(["git", "-C", tree, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                 check=True, capture_output=True).stdout.decode().split("\0")
        for name in filter(None, listing):
            source = os.path.join(tree, name)
            if not os.path.lexists(source) or os.path.isdir(source):
                continue  # deleted in the tree, or a submodule
            target = os.path.join(into, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target, follow_symlinks=False)
        return f"work tree {tree}"
    commit = subprocess.run(["git", "-C", repo, "rev-parse", "--verify", args.commit + "^{commit}"],
                            check=True, capture_output=True, text=True).stdout.strip()
    archive = subprocess.Popen(["git", "-C", repo, "archive", "--format=tar", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", into], stdin=archive.stdout, check=True)
    archive.stdout.close()
    if archive.wait() != 0:
        raise RuntimeError("git archive failed")
    return f"commit {commit[:12]}"


def build(src, args, log, first):
    """Configures (the first time) and builds; the fuzz build too with --with-fuzz. (ok, seconds)"""
    seconds = 0.0
    fuzz_dir = os.path.join(src, "build-fuzz")
    if args.with_fuzz:
        if first:
            env = dict(os.environ, CC="clang", CXX="clang++")
            status, s = run(["cmake", "-S", src, "-B", fuzz_dir, "-DLAPBOARD_FUZZ=ON",
                             "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], log, env=env)
            seconds += s
            if status != 0:
                return False, seconds
        status, s = run(["cmake", "--build", fuzz_dir, "-j", str(args.build_jobs)], log,
                        timeout=args.build_timeout)
        seconds += s
        if status != 0:
            return False, seconds
    if first:
        cmd = ["cmake", "-S", src, "-B", os.path.join(src, "build")]
        if args.with_fuzz:
            cmd.append(f"-DLAPBOARD_FUZZ_DIR={fuzz_dir}")
        status, s = run(cmd, log)
        seconds += s
        if status != 0:
            return False, seconds
    status, s = run(["cmake", "--build", os.path.join(src, "build"), "-j", str(args.build_jobs)], log,
                    timeout=args.build_timeout)
    return status == 0, seconds + s


def percent(n, m):
    return f"{100.0 * n / m:.1f} %" if m else "-"


def summary_lines(results):
    """A line per area and the total: killed N of M (P %)."""
    lines = []

    def line(name, rows):
        counted = [r for r in rows if r["counted"]]
        killed = [r for r in counted if r["status"] in ("killed", "timeout")]
        text = f"{name + ':':<10} killed {len(killed)} of {len(counted)} ({percent(len(killed), len(counted))})"
        timeouts = sum(1 for r in counted if r["status"] == "timeout")
        if timeouts:
            text += f", {timeouts} of them by the time limit"
        left_out = [f"{n} {what}" for what, n in (
            ("equivalent", sum(1 for r in rows if r["equivalent"])),
            ("invalid", sum(1 for r in rows if not r["equivalent"] and r["status"] == "invalid")),
            ("with a ctest error", sum(1 for r in rows if not r["equivalent"] and r["status"] == "error")))
            if n]
        if left_out:
            text += f"; not counted: {', '.join(left_out)}"
        lines.append(text)

    for area in AREAS:
        rows = [r for r in results if r["area"] == area]
        if rows:
            line(area, rows)
    line("total", results)
    return lines


def table_lines(results):
    width = max([len(r["id"]) for r in results] + [6])
    lines = [f"{'mutant':<{width}}  {'area':<8}  {'result':<10}  {'build':>6}  {'tests':>6}  killed by / why",
             "-" * (width + 60)]
    for r in results:
        result = r["status"]
        if r["equivalent"]:
            result = "equiv" if result == "not run" else f"eq:{result}"
        build = f"{r['build']:.0f} s" if r["build"] is not None else ""
        tests = f"{r['tests']:.0f} s" if r["tests"] is not None else ""
        lines.append(f"{r['id']:<{width}}  {r['area']:<8}  {result:<10}  {build:>6}  {tests:>6}  {r['note']}")
    return lines


def report(results, header, out_dir, final):
    lines = header + [""] + table_lines(results) + [""] + summary_lines(results)
    survivors = [r for r in results if r["counted"] and r["status"] == "survived"]
    if survivors:
        lines += ["", "Survived (no test noticed):"]
        lines += [f"  {r['id']} ({r['file']}:{r['lineno']}): {r['what']}" for r in survivors]
    equivalents = [r for r in results if r["equivalent"]]
    if equivalents:
        lines += ["", "Marked equivalent (not counted):"]
        lines += [f"  {r['id']}: {r['equivalent']}" for r in equivalents]
    timed = [r for r in results if r["counted"] and r["build"] is not None and r["tests"] is not None]
    if timed:
        total = sum(r["build"] + r["tests"] for r in timed)
        lines += ["", f"time per mutant: {total / len(timed):.0f} s on average over {len(timed)} "
                      f"(build {sum(r['build'] for r in timed) / len(timed):.0f} s, "
                      f"tests {sum(r['tests'] for r in timed) / len(timed):.0f} s)"]
    if not final:
        lines += ["", "(the run is still going or was interrupted: this is what it had so far)"]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out_dir, "results.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    return text


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    nproc = os.cpu_count() or 2
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mutants", default=os.path.join(here, "mutants.txt"), help="the list (default: %(default)s)")
    p.add_argument("--repo", default=os.path.dirname(here), help="the git repository (default: %(default)s)")
    p.add_argument("--commit", default="HEAD", help="the commit whose sources are mutated (default: HEAD)")
    p.add_argument("--tree", help="mutate a copy of this work tree (its uncommitted changes too) instead of a commit")
    p.add_argument("--only", action="append", default=[],
                   help="run only the mutants whose id matches (glob; comma-separated; repeatable)")
    p.add_argument("--area", action="append", default=[], choices=AREAS, help="run only this area (repeatable)")
    p.add_argument("--jobs", type=int, default=max(1, nproc // 2), help="ctest -j (default: nproc/2 = %(default)s)")
    p.add_argument("--build-jobs", type=int, help="cmake --build -j (default: as --jobs)")
    p.add_argument("--timeout", type=float,
                   help="seconds a mutant's tests may take (default: 3 times the baseline run, at least 600; "
                        "1800 without a baseline); a mutant over it counts as killed, marked so")
    p.add_argument("--test-timeout", type=int, default=300,
                   help="ctest --timeout: the limit of each test that sets none of its own (default: %(default)s)")
    p.add_argument("--quick", type=float, default=5,
                   help="a test whose baseline run took at most this many seconds runs in its group's quick "
                        "part, before the slow ones (default: %(default)s)")
    p.add_argument("--build-timeout", type=float, default=1800, help="seconds a build may take (default: %(default)s)")
    p.add_argument("--exclude", action="append", default=[], help="a regex of tests not to run (repeatable)")
    p.add_argument("--with-fuzz", action="store_true",
                   help="make the clang fuzz build too and run the two 60 s fuzzers with each mutant")
    p.add_argument("--run-equivalent", action="store_true", help="run the mutants marked equivalent too (not counted)")
    p.add_argument("--skip-failing", action="store_true",
                   help="leave out of the run the tests that fail in the baseline, instead of stopping")
    p.add_argument("--no-baseline", action="store_true", help="skip the run of the tests without a mutant")
    p.add_argument("--out-dir", help="where results.txt, results.json and logs/ go (default: a new folder in /tmp)")
    p.add_argument("--scratch", help="the folder to make the scratch copy in (default: the system's temporary folder)")
    p.add_argument("--keep", action="store_true", help="keep the scratch copy and its build")
    p.add_argument("--list", action="store_true", help="list the mutants and check each pattern; build nothing")
    args = p.parse_args()
    args.build_jobs = args.build_jobs or args.jobs

    mutants, area_tests, problems = parse_list(args.mutants)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 2
    wanted = [g for o in args.only for g in o.split(",") if g]
    chosen = [m for m in mutants
              if (not wanted or any(fnmatch.fnmatchcase(m.id, g) for g in wanted))
              and (not args.area or m.area in args.area)]
    if not chosen:
        print("no mutant chosen", file=sys.stderr)
        return 2

    stamp = time.strftime("%Y%m%d-%H%M%S")
    scratch = tempfile.mkdtemp(prefix=f"lapboard-mutation-{stamp}-", dir=args.scratch)
    src = os.path.join(scratch, "src")
    try:
        source = export_sources(args, os.path.abspath(args.repo), src)
        if args.list:
            bad = 0
            for m in chosen:
                found = locate(m, src)
                mark = "equivalent" if m.equivalent is not None else ""
                if isinstance(found, str):
                    bad += 1
                    print(f"{m.id:<40} {m.area:<8} INVALID: {found}")
                else:
                    print(f"{m.id:<40} {m.area:<8} {m.file}:{found[3]} {mark}")
            counts = {a: sum(1 for m in chosen if m.area == a and m.equivalent is None) for a in AREAS}
            print(f"\n{len(chosen)} mutants in {source}: " +
                  ", ".join(f"{a} {n}" for a, n in counts.items() if n) +
                  f" (counted); {sum(1 for m in chosen if m.equivalent is not None)} marked equivalent; {bad} invalid")
            return 1 if bad else 0

        out_dir = args.out_dir or os.path.join(tempfile.gettempdir(), f"lapboard-mutation-{stamp}")
        logs = os.path.join(out_dir, "logs")
        os.makedirs(logs, exist_ok=True)
        build_dir = os.path.join(src, "build")
        exclude = either(args.exclude + ([] if args.with_fuzz else [f"^{t}$" for t in FUZZ_TESTS]))
        header = [f"lapboard mutation run, {time.strftime('%Y-%m-%d %H:%M')}, {source}",
                  f"mutants: {args.mutants}; ctest -j {args.jobs}, --stop-on-failure; "
                  f"each test at most {args.test_timeout} s unless it sets its own limit",
                  "fuzz_standings_60s and fuzz_startup_60s: " +
                  ("run (clang fuzz build)" if args.with_fuzz else "not run (no fuzz build; --with-fuzz runs them)")]
        if args.exclude:
            header.append(f"also excluded: {', '.join(args.exclude)}")

        print(f"scratch copy of {source} in {src}; results in {out_dir}", flush=True)
        ok, seconds = build(src, args, os.path.join(logs, "build.log"), first=True)
        print(f"first build: {seconds:.0f} s{'' if ok else ' FAILED, see ' + os.path.join(logs, 'build.log')}",
              flush=True)
        if not ok:
            return 1
        tests = list_tests(build_dir)
        for area, pattern in area_tests.items():
            if not any(re.search(pattern, name) for _, name in tests):
                print(f"note: the tests of area {area} ({pattern}) match no test", flush=True)

        limit = args.timeout
        if not args.no_baseline:
            log = os.path.join(logs, "baseline.log")
            started = time.monotonic()
            cmd = ["ctest", "--output-on-failure", "-j", str(args.jobs), "--timeout", str(args.test_timeout)]
            if exclude:
                cmd += ["-E", exclude]
            status, _ = run(cmd, log, cwd=build_dir)
            baseline = time.monotonic() - started
            failed = [name for name, _ in failed_tests(log, 0)] if status != 0 else []
            print(f"baseline: all tests without a mutant in {baseline:.0f} s"
                  f"{'' if status == 0 else ', FAILED: ' + (', '.join(failed) or f'ctest status {status}')}",
                  flush=True)
            if status != 0 and (not failed or not args.skip_failing):
                print(f"Without a mutant {'these fail' if failed else 'ctest fails'}, so every mutant would count "
                      f"as killed: {', '.join(failed)}.\nFix them, or leave them out with --exclude REGEX or "
                      f"--skip-failing. Log: {log}", file=sys.stderr)
                return 1
            if failed:
                # Left out of every mutant's run: what only they would notice survives.
                exclude = either([exclude] + [f"^{re.escape(name)}$" for name in failed])
                header.append(f"baseline (no mutant): {baseline:.0f} s; FAILED without a mutant and so not run: "
                              f"{', '.join(failed)}")
            else:
                header.append(f"baseline (no mutant): {baseline:.0f} s, every test passed")
            if limit is None:
                limit = max(600.0, 3 * baseline)
        if limit is None:
            limit = 1800.0
        costs = test_costs(build_dir)
        header.append(f"time limit per mutant's tests: {limit:.0f} s")

        results = []
        for n, m in enumerate(chosen, 1):
            r = {"id": m.id, "area": m.area, "file": m.file, "lineno": None, "what": m.what,
                 "equivalent": m.equivalent, "counted": False, "status": "", "note": "",
                 "build": None, "tests": None}
            results.append(r)
            found = locate(m, src)
            if isinstance(found, str):
                r["status"], r["note"] = "invalid", found
            elif m.equivalent is not None and not args.run_equivalent:
                r["status"], r["note"], r["lineno"] = "not run", "marked equivalent", found[3]
            else:
                path, original, mutated, r["lineno"] = found
                log = os.path.join(logs, f"{m.id}.log")
                if os.path.exists(log):
                    os.remove(log)
                try:
                    with open(path, "w", encoding="utf-8", newline="") as f:
                        f.write(mutated)
                    ok, r["build"] = build(src, args, log, first=False)
                    if not ok:
                        r["status"], r["note"] = "invalid", f"does not build (see logs/{m.id}.log)"
                    else:
                        patterns = [p for p in (m.tests, area_tests.get(m.area)) if p]
                        phases = test_phases(tests, costs, patterns, exclude, args.quick)
                        r["status"], r["note"], r["tests"] = run_tests(build_dir, phases, args, limit, log)
                        if r["status"] == "timeout":
                            r["note"] = f"no test failed within {limit:.0f} s"
                        r["counted"] = m.equivalent is None and r["status"] in ("killed", "survived", "timeout")
                finally:
                    with open(path, "w", encoding="utf-8", newline="") as f:
                        f.write(original)
            timing = "" if r["build"] is None else f" (build {r['build']:.0f} s, tests {r['tests'] or 0:.0f} s)"
            print(f"[{n}/{len(chosen)}] {m.id}: {r['status']}{timing} {r['note']}", flush=True)
            report(results, header, out_dir, final=False)

        text = report(results, header, out_dir, final=True)
        print("\n" + text, end="")
        print(f"written to {os.path.join(out_dir, 'results.txt')} (details in results.json, logs/)")
        return 0
    finally:
        if args.keep and not args.list:
            print(f"scratch copy kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
