#!/usr/bin/env python3
"""A phone paired with lapboard-admin station add NAME --phone, against the
real board on loopback: the URL carries the name and the phone's secret in
its fragment (never in the part a browser sends), the terminal's QR code
reads back (zbarimg) as that URL, kavrol.phones holds the secret with mode
0600 and no other file does; names shared with a station, bad names, a 33rd
phone and --phone where it does not belong are refused with nothing
changed. The board's station endpoint serves the page under a strict
content policy; a tap signed as the page signs it (HMAC-SHA-256, here
Python's own) counts, its answer signed with the same secret; station remove
ends the pairing at once: the held poll and every later tap are refused,
and journalled as refused.

Usage: phone_pairing_test.py LAPBOARD LAPBOARD-ADMIN
"""
import hashlib
import hmac
import json
import os
import re
import secrets
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402
from harness import exchange, get  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
check = st.check
work = st.work_directory("lapboard-phone-pairing-")
race = os.path.join(work, "race")
clock = st.Clock(1, race_seconds_now=60)
st.prepare_race(ADMIN, race, clock, keys="abc")
port = st.free_port()

HALVES = {"\u2588": (True, True), "\u2580": (True, False), "\u2584": (False, True), " ": (False, False)}


def qr_rows(out):
    rows = []
    for line in out.split("\n"):
        if line and all(c in HALVES for c in line) and line.strip():
            rows.append([HALVES[c][0] for c in line])
            rows.append([HALVES[c][1] for c in line])
    return rows


def write_png(path, rows, scale=6):
    import struct
    import zlib
    width = len(rows[0]) * scale
    raw = b"".join((b"\0" + b"".join((b"\xff" if light else b"\0") * scale for light in row)) * scale
                   for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows) * scale, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def admin(*args):
    return st.admin(ADMIN, race, clock, *args, check=False)


def phones_file():
    with open(os.path.join(race, "kavrol.phones")) as f:
        return f.read()


def files_holding(text):
    return sorted(name for name in os.listdir(race)
                  if os.path.isfile(os.path.join(race, name))
                  and text.encode() in open(os.path.join(race, name), "rb").read())


URL = re.compile(r"^  (http://\S+/telefoon)#([A-Za-z0-9_-]+):([0-9a-f]{64})$", re.M)
board = None
try:
    # --- pairing ---------------------------------------------------------------
    status, out, err = admin("station", "add", "Kapitein", "--phone", "--port", str(port))
    urls = URL.findall(out)
    check("station add --phone: status 0 and a URL a line", (0, True), (status, len(urls) >= 1))
    base, name, secret = urls[0] if urls else ("", "", "")
    check("the URL is the board's station endpoint's page, at the port given", True,
          re.fullmatch(r"http://[^/]+:%d/telefoon" % port, base) is not None)
    check("the fragment names the phone", "Kapitein", name)
    lines = phones_file().split("\n")
    check("kavrol.phones: its mark and the phone's line with the secret of the URL", True,
          lines[0] == "kavrol.phones 1" and lines[1].split("\t")[:3] == ["phone", "Kapitein", secret])
    check("kavrol.phones has mode 0600", "0o600", oct(os.stat(os.path.join(race, "kavrol.phones")).st_mode & 0o7777))
    check("the secret is in kavrol.phones alone", ["kavrol.phones"], files_holding(secret))
    picture = os.path.join(work, "qr.png")
    first_qr = out.split(urls[0][0] + "#", 1)[1] if urls else ""
    rows = qr_rows(first_qr.split("\n  http", 1)[0])
    write_png(picture, rows)
    scanned = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True, text=True, timeout=30)
    check("the QR code under the URL reads back as the URL", "%s#%s:%s" % urls[0] if urls else "",
          scanned.stdout.strip())

    before = phones_file()
    refusals = [
        ("the name of a phone again", ("station", "add", "Kapitein", "--phone"), "is al gekoppeld"),
        ("the name of a phone as a station", ("station", "add", "Kapitein"), "is al gekoppeld"),
        ("a bad name", ("station", "add", "Kapi tein", "--phone"), "kan geen telefoon heten"),
        ("--phone with remove", ("station", "remove", "Kapitein", "--phone"), "hoort alleen bij station add"),
        ("a port that is none", ("station", "add", "Jury", "--phone", "--port", "0"), "is geen poort"),
    ]
    for what, args, said in refusals:
        status, out, err = admin(*args)
        check("refused, nothing changed: " + what, (2, True, before), (status, said in err, phones_file()))
    status, out, err = admin("station", "add", "Noord")
    status, out, err = admin("station", "add", "Noord", "--phone")
    check("a station's name as a phone: refused", (2, True), (status, "is al gekoppeld" in err))
    for i in range(2, 33):
        admin("station", "add", "t%d" % i, "--phone")
    status, out, err = admin("station", "add", "t33", "--phone")
    check("a 33rd phone: refused, with the bound", (2, True), (status, "al 32 telefoons" in err))
    status, out, err = admin("station", "list")
    check("list: the phone as a phone, and no secret", (0, True, False),
          (status, re.search(r"^Kapitein +gekoppeld .*\(telefoon\)$", out, re.M) is not None, secret in out))
    for i in range(3, 33):
        admin("station", "remove", "t%d" % i)
    status, out, err = admin("station", "add", "Jury", "--phone", "--port", str(port))
    jury_secret = URL.findall(out)[0][2]

    # --- the page, at the board's station endpoint ----------------------------------
    board = st.Process(st.board_args(LAPBOARD, port), race, st.program_env(clock), os.path.join(work, "board.err"))
    st.wait_until("the board's station port", lambda: st.listening(port))
    status, headers, page = get(port, "/telefoon")
    policy = headers.get("content-security-policy", "")
    check("GET /telefoon: the page, in Dutch", (200, True), (status, b'<html lang="nl">' in page))
    check("its policy loads nothing from elsewhere, no inline script, no frame", True,
          all(p in policy for p in ("default-src 'none'", "script-src 'self'", "connect-src 'self'",
                                    "frame-ancestors 'none'")) and "unsafe" not in policy)
    weight = len(page)
    for path, kind in (("/telefoon.js", "text/javascript"), ("/telefoon.css", "text/css")):
        status, headers, body = get(port, path)
        weight += len(body)
        check("GET %s: %s under the same policy" % (path, kind), (200, True, policy),
              (status, headers.get("content-type", "").startswith(kind), headers.get("content-security-policy")))
    check("the page names no other host", [], re.findall(rb"(?:src|href)=\"(?:https?:)?//[^\"]*", page))
    print("the page weighs %d bytes" % weight)
    check("the page weighs under 60 KB", True, weight < 60 * 1024)

    # --- a tap, signed as the page signs it --------------------------------------------
    def sign(key, text):
        return hmac.new(bytes.fromhex(key), text.encode(), hashlib.sha256).hexdigest()

    def sync(phone, key, body, challenge):
        text = json.dumps(body).encode()
        t1 = str(int(time.monotonic() * 1000))
        nonce = secrets.token_hex(16)
        signed = "lapboard-station-2\nPOST\n/sync\n%s\n%s\n%s\n%s" % (t1, nonce, challenge,
                                                                     hashlib.sha256(text).hexdigest())
        extra = ("X-Lapboard-Station: %s\r\nX-Lapboard-Time: %s\r\nX-Lapboard-Nonce: %s\r\nX-Lapboard-Signature: %s\r\n"
                 "Content-Length: %d\r\n" % (phone, t1, nonce, sign(key, signed), len(text)))
        raw = exchange(port, ("POST /sync HTTP/1.0\r\nHost: b\r\n%s\r\n" % extra).encode() + text, timeout=30)
        head, _, answer = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        code = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
        headers = dict((l.partition(":")[0].strip().lower(), l.partition(":")[2].strip()) for l in lines[1:])
        if code == 200:
            expected = sign(key, "lapboard-station-2 answer\n\n%s\n200\n%s" % (nonce, hashlib.sha256(answer).hexdigest()))
            check("the answer is signed with the phone's own secret", expected, headers.get("x-lapboard-signature"))
        return code, json.loads(answer or b"{}")

    challenge = json.loads(get(port, "/hello")[2])["challenge"]
    now = int(time.monotonic() * 1000)
    body = {"run": "00000000000000cc", "boots": [{"id": "tel-test"}], "from": 0, "wait": 0, "presses": []}
    code, answer = sync("Kapitein", secret, body, challenge)
    check("a first exchange: answered, with the teams in the table's order", (200, ["a", "b", "c"]),
          (code, [chr(t["key"]) for t in answer.get("teams", {}).get("list", [])]))
    t4 = int(time.monotonic() * 1000)
    body.update(sample=[now, answer["received"], answer["time"], t4],
                presses=[{"seq": 1, "key": ord("b"), "stamp": t4}], teams=answer["teams"]["digest"])
    code, answer = sync("Kapitein", secret, body, answer["challenge"])
    check("a tap counts, with its verdict", (200, 1, "lap"),
          (code, answer.get("acked"), (answer.get("outcomes") or [{}])[0].get("kind")))
    code, wrong = sync("Kapitein", jury_secret, dict(body, presses=[]), answer["challenge"])
    check("signed with another phone's secret: refused", (401, "signature"), (code, wrong.get("refused")))

    # A poll for the other phone, then its pairing ends (the poll held at the
    # board, or arriving just after: either way refused; the held case in
    # process is tests/station_board_test.cpp's).
    poll = {"run": "00000000000000dd", "boots": [{"id": "tel-jury"}], "from": 0, "wait": 0, "presses": [],
            "teams": body["teams"]}
    code, answer = sync("Jury", jury_secret, poll, wrong["challenge"])
    check("the other phone is answered", 200, code)
    challenge = answer["challenge"]
    held = {}
    poll.update(wait=20000, **{"from": answer["size"]})

    def hold():
        held["answer"] = sync("Jury", jury_secret, poll, challenge)
        held["at"] = time.monotonic()
    holder = threading.Thread(target=hold)
    holder.start()
    removed_at = time.monotonic()
    status, out, err = admin("station", "remove", "Jury")
    check("station remove: the phone", (0, True), (status, "telefoon Jury verwijderd" in out))
    holder.join(30)
    check("its held poll is refused at once (within the board's look at the table)", (401, "unknown", True),
          (held.get("answer", (0, {}))[0], held.get("answer", (0, {}))[1].get("refused"),
           held.get("at", 99e9) - removed_at < 5))
    # The board looks at the table once a second: the pairing has ended when
    # an empty request is refused, and no tap is sent before.
    def refused_now():
        code, answer = sync("Jury", jury_secret, dict(poll, wait=0), challenge_now[0])
        challenge_now[0] = answer.get("challenge", challenge_now[0])
        return code == 401 and answer.get("refused") == "unknown"
    challenge_now = [held.get("answer", (0, {}))[1].get("challenge", challenge)]
    st.wait_until("the removed phone refused", refused_now, 5, 0.05)
    check("its pairing ended within 2 s of station remove", True, time.monotonic() - removed_at < 2)
    code, answer = sync("Jury", jury_secret, dict(poll, wait=0, presses=[{"seq": 1, "key": ord("a"), "stamp": 1}]),
                        challenge_now[0])
    check("a removed phone's tap: refused as unknown", (401, "unknown"), (code, answer.get("refused")))
    records = st.journal_records(os.path.join(race, "kavrol.log"))
    check("and journalled as refused, by its name", True,
          any(r[2] == "refused" and r[4:6] == ["Jury", "unknown"] for r in records))
    check("it counted nothing", [], [r for r in records if r[2] == "lap" and "Jury" in r])
finally:
    if board:
        board.stop()
st.finish(work, ["board"])
