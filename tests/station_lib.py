"""Helpers for the counting stations' tests and benchmark: the shared scaled
clock, a race prepared by lapboard-admin, pairing, the main board and its
stations as separate headless processes on loopback, and the journal read
back as records. Imported by tests/station_*_test.py and bench/station_bench.py."""
import base64
import ctypes
import ctypes.util
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The waits and ports of every Python test, for the stations' tests too.
from harness import LIBFAKETIME, free_port, journal_lines, listening, read_text, wait_until  # noqa: F401

RACE_START = 36000  # 10:00:00, seconds of the day
RACE_START_MS = 1797760800000  # 2026-12-20T10:00:00Z
KEYS = "abcdefghijklmnopqrstuvwxyz0123"  # 30 teams


class Clock:
    """The faked time every process of the test shares (LAPBOARD_TEST_CLOCK),
    RATE times faster than the real one; the race is `race_seconds_now` old
    at its creation (negative: not started yet)."""

    def __init__(self, rate, race_seconds_now=-30):
        self.rate = rate
        self.real_origin = time.time() * 1000
        self.fake_origin = RACE_START_MS + race_seconds_now * 1000
        self.setting = "%d %.3f %g" % (self.fake_origin, self.real_origin, rate)

    def now(self):
        """The faked instant, ms since 1970."""
        return self.fake_origin + (time.time() * 1000 - self.real_origin) * self.rate

    def race_seconds(self):
        return (self.now() - RACE_START_MS) / 1000.0

    def real_at(self, race_seconds):
        """The real time.time() at which the race is `race_seconds` old."""
        return (self.real_origin + (RACE_START_MS + race_seconds * 1000 - self.fake_origin) / self.rate) / 1000

    def sleep_until(self, race_seconds):
        wait = self.real_at(race_seconds) - time.time()
        if wait > 0:
            time.sleep(wait)

    def faked_stamp(self):
        """The faked time as libfaketime's absolute start, for lapboard-admin."""
        return time.strftime("@%Y-%m-%d %H:%M:%S", time.gmtime(self.now() / 1000))


def program_env(clock, **extra):
    env = dict(os.environ)
    env.update(TZ="UTC", LAPBOARD_FRONTEND="headless", LAPBOARD_TEST_CLOCK=clock.setting)
    env.update(extra)
    return env


def admin_env(clock):
    """lapboard-admin runs on the real clock; libfaketime puts it at the faked time."""
    env = dict(os.environ, TZ="UTC")
    if LIBFAKETIME:
        env.update(LD_PRELOAD=LIBFAKETIME, FAKETIME=clock.faked_stamp(), FAKETIME_DONT_FAKE_MONOTONIC="1")
    return env


def admin(admin_path, race, clock, *args, check=True):
    r = subprocess.run([admin_path] + list(args), cwd=race, env=admin_env(clock), capture_output=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    if check and r.returncode not in (0, 1):
        raise SystemExit("FAILED: lapboard-admin %s: %s%s" % (" ".join(args), out, err))
    return r.returncode, out, err


def prepare_race(admin_path, race, clock, keys=KEYS):
    os.makedirs(race, exist_ok=True)
    with open(os.path.join(race, "teams.csv"), "w") as f:
        for i, k in enumerate(keys):
            f.write("%s,Team %02d\n" % (k, i + 1))
    admin(admin_path, race, clock, "new", "teams.csv", "--start", "10:00", "--date", "2026-12-20", "--force")


def pair_station(admin_path, race, clock, name):
    """`station add NAME`: the pairing code it prints."""
    _, out, err = admin(admin_path, race, clock, "station", "add", name)
    for line in out.splitlines():
        if line.startswith("koppelcode: "):
            return line[len("koppelcode: "):].strip()
    raise SystemExit("FAILED: no koppelcode line from station add %s:\n%s%s" % (name, out, err))


def secret_from_code(code):
    """The 32-byte seed of a pairing code NAME:XXXX-XXXX-...: the station's secret."""
    name, seed, _ = code_parts(code)
    return name, seed


def code_parts(code):
    """A pairing code's name, the station's 32-byte seed and the 15-byte pin
    of its board's public key."""
    name, _, letters = code.partition(":")
    letters = "".join(c for c in letters if c.isalnum()).upper()
    payload = base64.b32decode(letters + "=" * (-len(letters) % 8))
    return name, payload[:32], payload[32:47]


def pairing_code(name, seed, pin):
    """The pairing code of a station: its name, its seed and its board's pin."""
    letters = base64.b32encode(seed + pin).decode().rstrip("=")
    return name + ":" + "-".join(letters[i:i + 4] for i in range(0, len(letters), 4))


# Ed25519 as the programs have it: libsodium's own, through ctypes.
_sodium = []


def sodium():
    if not _sodium:
        library = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
        if library.sodium_init() < 0:
            raise SystemExit("FAILED: libsodium does not start")
        _sodium.append(library)
    return _sodium[0]


def public_key(seed):
    """The Ed25519 public key of a 32-byte seed."""
    public, secret = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
    sodium().crypto_sign_seed_keypair(public, secret, seed)
    return public.raw


def sign(seed, text):
    """The Ed25519 signature of `text` (bytes) by the key of `seed`, as hex."""
    public, secret = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
    sodium().crypto_sign_seed_keypair(public, secret, seed)
    signature = ctypes.create_string_buffer(64)
    sodium().crypto_sign_detached(signature, None, text, ctypes.c_ulonglong(len(text)), secret)
    return signature.raw.hex()


def verifies(public, signature_hex, text):
    try:
        signature = bytes.fromhex(signature_hex)
    except ValueError:
        return False
    return len(signature) == 64 and sodium().crypto_sign_verify_detached(
        signature, text, ctypes.c_ulonglong(len(text)), public) == 0


def board_pin(public):
    """The pin a pairing code carries of its board's public key."""
    return hashlib.sha256(public).digest()[:15]


def request_text(method, target, when, nonce, challenge, body):
    """What a station's request signature covers."""
    return ("lapboard-station-2\n%s\n%s\n%s\n%s\n%s\n%s" % (method, target, when, nonce, challenge,
                                                          hashlib.sha256(body).hexdigest())).encode()


def answer_text(signer, nonce, status, body):
    """What the board's answer signature covers: who signs ("" for the race's board), the nonce, status, body."""
    return ("lapboard-station-2 answer\n%s\n%s\n%d\n%s" % (signer, nonce, status,
                                                         hashlib.sha256(body).hexdigest())).encode()


def board_seed(race):
    """The seed of the board's own key, from kavrol.key in the race's
    directory; None without one."""
    try:
        with open(os.path.join(race, "kavrol.key")) as f:
            fields = f.read().strip("\n").split("\t")
    except FileNotFoundError:
        return None
    return bytes.fromhex(fields[1] if fields[0] == "board" else fields[2])


class Process:
    """A headless lapboard reading its keys from a pipe."""

    def __init__(self, args, cwd, env, log):
        self.args, self.cwd, self.env, self.log = args, cwd, env, log
        self.start()

    def start(self, args=None):
        with open(self.log, "ab") as err:
            self.process = subprocess.Popen(args or self.args, cwd=self.cwd, env=self.env, stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, stderr=err)

    def keys(self, text):
        self.process.stdin.write(text.encode("latin-1") if isinstance(text, str) else text)
        self.process.stdin.flush()

    def alive(self):
        return self.process.poll() is None

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)

    def stop(self):
        if self.alive():
            try:
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.kill()


def board_args(lapboard, port, mirror=None):
    return [lapboard, "--stations", "127.0.0.1:%d" % port] + (["--mirror", mirror] if mirror else [])


def station_args(lapboard, url, code=None):
    return [lapboard, "--station", url] + (["--pair", code] if code else [])


def journal_records(path):
    """The journal's whole lines, split into fields."""
    return [line.split("\t") for line in journal_lines(path)]


PRESS_EVENTS = ("lap", "dup", "guard", "over", "undo", "nokey", "notstarted", "withdrawn")


def press_source(record):
    """(source, run, seq) of a keyed record, or None for the keyboard's."""
    event = record[2]
    tail = {"lap": 7, "guard": 6, "over": 5, "undo": 8, "dup": 6}.get(event)
    if tail is not None and len(record) >= tail + 3:
        return record[tail], record[tail + 1], int(record[tail + 2])
    return None


def standings(race):
    """kavrol.dat: {key: (name, laps, fastest, slowest, mark)} and the order."""
    with open(os.path.join(race, "kavrol.dat"), encoding="latin-1") as f:
        lines = f.read().splitlines()
    teams, order = {}, []
    for line in lines[1:]:
        f = line.split("%")
        if len(f) >= 6:
            teams[f[0]] = (f[1], int(f[2]), int(f[3]), int(f[4]), int(f[5]))
            order.append(f[0])
    return teams, order


def admin_laps(out, first_press=True):
    """`lapboard-admin laps`: {key: [race seconds of each counted lap]}.
    The listing shows each lap's record as journalled and, under it, the
    other operators' presses as "dubbel ... (ronde van HH:MM:SS)"; with
    `first_press`, a lap is read at the earliest of them, as the board times
    it; without, at its "ronde" line alone."""
    laps, key, by_clock = {}, None, {}

    def seconds(text):
        h, m, s = (int(x) for x in text.split(":"))
        return h * 3600 + m * 60 + s

    for line in out.splitlines():
        words = line.split()
        if line.startswith('toets "'):
            key = line[7]
            laps[key], by_clock = [], {}
        elif key is None or not words:
            continue
        elif words[0] == "ronde" and len(words) > 3:
            by_clock[words[2]] = len(laps[key])
            laps[key].append(seconds(words[3]))
        elif words[0] == "dubbel" and first_press and "van" in words:
            lap = by_clock.get(words[words.index("van") + 1].rstrip(")"))
            if lap is not None and seconds(words[2]) < laps[key][lap]:
                laps[key][lap] = seconds(words[2])
                by_clock[words[1]] = lap
    return {k: sorted(v) for k, v in laps.items()}


def work_directory(prefix, in_memory=False):
    """A fresh directory. `in_memory` puts it in /dev/shm where there is one:
    on a clock 50 times the real one, a flush that stalls the disk for 200 ms
    times a press 10 s late, and these tests are about the network, not the
    disk (the flushes themselves are traced in tests/key_syscalls_test.sh)."""
    if in_memory and os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return tempfile.mkdtemp(prefix=prefix, dir="/dev/shm")
    return tempfile.mkdtemp(prefix=prefix)


# The checks of a test, shared with the other Python tests.
from checks import check, failures  # noqa: E402,F401


def finish(work, names, seed=None):
    """Ends a test: what each program said on stderr (NAME.err in `work`),
    the directory kept when a check failed and removed otherwise, the count
    of failures with the seed that reproduces them (of a test that has
    one), and the exit status."""
    for name in names:
        path = os.path.join(work, name + ".err")
        text = open(path, errors="replace").read().strip() if os.path.exists(path) else ""
        if text:
            print("%s said:\n%s" % (name, text[-1500:]))
    if failures:
        print("kept for a look: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures) + (" (seed %d)" % seed if seed is not None else ""))
    sys.exit(1 if failures else 0)
