#!/usr/bin/env python3
"""The main board's station endpoint against crafted requests: with the
secret taken from a real pairing code (base32: the station's 32-byte seed
and its board's pin), requests are made in Python and signed with Ed25519
(libsodium, as a station signs them). Unsigned, wrongly
signed, signed over another challenge, replayed (the same signed request
sent twice), stale, from an unknown station, from a station removed with
`lapboard-admin station remove`, oversized, unreadable and a flood over the
rate: each is refused (401, 413, 429, 400), counts nothing (kavrol.dat as it
was) and is counted in the journal: the first of each kind in a `refused`
record at once, the others of that kind in one record a minute or at the
end, with their count, so that the counts add up to every refusal. A
well-signed press counts once, even when sent again with a fresh signature
(same seq), and its answer is signed with the board's own key. A table of
requests with numbers out of their bounds or fields of another type: each
refused as bad, counting nothing and losing nothing. Seven stations heard
once, one removed and an eighth paired: the eighth is answered.

A lost laptop gives away one station alone: a real station, West, runs
until it keeps the board's table; then no file in its directory holds
another station's secret or the board's, and no 32-byte value found in its
files signs a request the board takes as Zuid's, signed as a station signs
now or as one signed before (HMAC-SHA-256).

Usage: station_security_test.py LAPBOARD LAPBOARD-ADMIN
"""
import base64
import hashlib
import hmac
import http.client
import json
import os
import re
import secrets
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_lib as st  # noqa: E402

LAPBOARD, ADMIN = (os.path.abspath(p) for p in sys.argv[1:3])
failures = st.failures
check = st.check
FLOOD = 400  # well over the rate and any burst it allows, on loopback, over in a second or two


work = st.work_directory("lapboard-stations-security-")
race = os.path.join(work, "race")
clock = st.Clock(1, race_seconds_now=600)  # real speed, ten minutes into the race
st.prepare_race(ADMIN, race, clock)
name, secret, pin = st.code_parts(st.pair_station(ADMIN, race, clock, "Noord"))
board_seed = st.board_seed(race)
check("the board's own secret key, in kavrol.key", True, board_seed is not None)
board_key = st.public_key(board_seed or bytes(32))
check("the pairing code names its station and holds its 32-byte seed and its board's pin", ("Noord", 32, True),
      (name, len(secret), pin == st.board_pin(board_key)))
old_name, old_secret = st.secret_from_code(st.pair_station(ADMIN, race, clock, "Oud"))
zuid_code, west_code = (st.pair_station(ADMIN, race, clock, n) for n in ("Zuid", "West"))
port = st.free_port()
board = st.Process(st.board_args(LAPBOARD, port), race, st.program_env(clock), os.path.join(work, "board.err"))
st.wait_until("the board's station port", lambda: st.listening(port))
standings_path = os.path.join(race, "kavrol.dat")
journal_path = os.path.join(race, "kavrol.log")


def request(method, target, body=b"", headers=None, source="127.0.0.1", signature=None):
    """The answer's status and body; its X-Lapboard-Signature into `signature` (a list), when given."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    try:
        connection.request(method, target, body=body, headers=headers or {})
        answer = connection.getresponse()
        if signature is not None:
            signature.append(answer.getheader("X-Lapboard-Signature", ""))
        status, text = answer.status, answer.read()
        take_challenge(text)
        return status, text
    finally:
        connection.close()


def take_challenge(text):
    """Every answer and refusal carries the board's current challenge, as a station takes it."""
    global challenge
    try:
        fresh = json.loads(text).get("challenge")
    except (ValueError, AttributeError):
        return
    if isinstance(fresh, str) and len(fresh) == 32:
        challenge = fresh


def raw_request(method, target, body, headers):
    """For a body the board may refuse unread: the answer is read even when
    the board closes before the body is all sent."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n" % (method, target, len(body))
        head += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
        try:
            s.sendall(head.encode())
            for i in range(0, len(body), 4096):
                s.sendall(body[i:i + 4096])
        except OSError:
            pass
        answer = b""
        try:
            while b"\r\n" not in answer:
                data = s.recv(4096)
                if not data:
                    break
                answer += data
        except OSError:
            pass
    words = answer.split(b"\r\n", 1)[0].split()
    return (int(words[1]) if len(words) > 1 else 0), answer


status, hello = request("GET", "/hello")
challenge = json.loads(hello)["challenge"]
check("GET /hello: a challenge of 32 hex digits", (200, 32), (status, len(challenge)))
RUN = secrets.token_hex(8)


def station_clock():
    """The crafted station's monotonic clock: ms of this process's real clock."""
    return int(time.time() * 1000)


def body_of(presses, run=RUN):
    """A sync body of this station's boot, with an exchange of no delay that
    tells the board its clock's offset."""
    w, b = station_clock(), int(clock.now())
    return json.dumps({"run": run, "boots": [{"id": "python-boot"}], "sample": [w, b, b, w], "queue": len(presses),
                       "from": 0, "tail": hashlib.sha256(b"").hexdigest(), "wait": 0, "presses": presses}).encode()


def signed(body, station="Noord", key=None, when=None, nonce=None, over=None, method="POST", target="/sync"):
    """The headers of a request signed as a station signs it."""
    if when is None:
        when = station_clock()
    nonce = nonce or secrets.token_hex(16)
    text = st.request_text(method, target, when, nonce, over or challenge, body)
    signature = st.sign(key if key is not None else secret, text)
    return {"X-Lapboard-Station": station, "X-Lapboard-Time": str(when), "X-Lapboard-Nonce": nonce,
            "X-Lapboard-Signature": signature, "Content-Type": "application/json"}


WHYS = ("unsigned", "signature", "replay", "stale", "unknown", "size", "rate", "bad")


def refused_kinds():
    """The reason of each `refused SOURCE WHY PEER COUNT ADDRESSES` record, in order."""
    return [next((f for f in r[4:] if f in WHYS), "?") for r in st.journal_records(journal_path) if r[2] == "refused"]


refusals_seen = [0]  # every refusal the board answered


def counted(status):
    if status in (400, 401, 413, 429):
        refusals_seen[0] += 1
    return status


def lap_records():
    return [r for r in st.journal_records(journal_path) if r[2] in ("lap", "dup", "guard")]


# A well-signed press counts; sent again with a fresh signature it is acknowledged, not counted again.
press = [{"seq": 1, "key": ord("a"), "undo": False, "stamp": station_clock()}]
body = body_of(press)
first_headers = signed(body)
answer_signature = []
status, answer = request("POST", "/sync", body, first_headers, signature=answer_signature)
check("a well-signed press: 200, acknowledged", (200, 1), (status, json.loads(answer).get("acked") if status == 200 else answer))
check("its answer is signed with the board's key, over the request's nonce", (True, False),
      (st.verifies(board_key, answer_signature[0], st.answer_text("", first_headers["X-Lapboard-Nonce"], 200, answer)),
       st.verifies(st.public_key(secret), answer_signature[0],
                   st.answer_text("", first_headers["X-Lapboard-Nonce"], 200, answer))))
st.wait_until("the press's save", lambda: st.standings(race)[0]["a"][1] == 1, 10)
standing = open(standings_path, "rb").read()
status, answer = request("POST", "/sync", body, signed(body))
check("the same press again, freshly signed: 200, acknowledged", (200, 1),
      (status, json.loads(answer).get("acked") if status == 200 else answer))
time.sleep(0.3)
check("and counted once: one lap record, team a at 1 lap", (1, 1), (len(lap_records()), st.standings(race)[0]["a"][1]))

# Each refusal: its status, nothing counted, a `refused` record of its kind.
bad_press = body_of([{"seq": 2, "key": ord("b"), "undo": False, "stamp": station_clock()}])
oversized = body_of([{"seq": 2, "key": ord("b"), "undo": False, "stamp": station_clock()}] * 3000)
assert len(oversized) > 64 * 1024
now_ms = station_clock()
cases = [
    ("unsigned", 401, "unsigned", lambda: request("POST", "/sync", bad_press, {"X-Lapboard-Station": "Noord"})),
    ("wrongly signed", 401, "signature",
     lambda: request("POST", "/sync", bad_press, signed(bad_press, key=secrets.token_bytes(32)))),
    ("signed over another challenge", 401, None,
     lambda: request("POST", "/sync", bad_press, signed(bad_press, over=secrets.token_hex(16)))),
    ("replayed: the first request's very bytes again", 401, "replay",
     lambda: request("POST", "/sync", body, first_headers)),
    ("a stale stamp: 31 s before the board's clock, by the offset of its boot", 401, "stale",
     lambda: request("POST", "/sync", bad_press, signed(bad_press, when=now_ms - 31000))),
    ("an unknown station", 401, "unknown",
     lambda: request("POST", "/sync", bad_press, signed(bad_press, station="Niemand", key=secrets.token_bytes(32)))),
    ("an oversized body", 413, "size", lambda: raw_request("POST", "/sync", oversized, signed(oversized))),
    ("unreadable JSON, well signed", 400, "bad", lambda: request("POST", "/sync", b"{kapot", signed(b"{kapot"))),
]
for what, want_status, why, send in cases:
    before_kinds = refused_kinds()
    status, _ = send()
    counted(status)
    time.sleep(0.1)
    check("%s: refused with %d" % (what, want_status), want_status, status)
    check("%s: nothing counted" % what, standing, open(standings_path, "rb").read())
    if why:
        st.wait_until("a refused record", lambda: len(refused_kinds()) > len(before_kinds), 5)
        check("%s: journalled as refused %s" % (what, why), [why], refused_kinds()[len(before_kinds):])

# A removed station is refused from the moment the board sees the file
# change: until then it is asked with no press in its requests. It comes
# from another loopback address. Its refusals are counted in the line the
# board writes at its end: the unknown station's refusal was journalled
# less than a minute before.
st.admin(ADMIN, race, clock, "station", "remove", "Oud")
old_run = secrets.token_hex(8)
deadline = time.time() + 10
while time.time() < deadline:
    no_press = body_of([], run=old_run)
    status, _ = request("POST", "/sync", no_press, signed(no_press, station="Oud", key=old_secret), source="127.0.0.2")
    if counted(status) != 200:
        break
    time.sleep(0.1)
check("a removed station: refused with 401 once the board has read the file again", 401, status)
before_kinds = refused_kinds()
old_body = body_of([{"seq": 1, "key": ord("c"), "undo": False, "stamp": station_clock()}], run=old_run)
status, _ = request("POST", "/sync", old_body, signed(old_body, station="Oud", key=old_secret), source="127.0.0.2")
check("a removed station's press: refused with 401", 401, counted(status))
time.sleep(0.1)
check("a removed station's press: nothing counted", standing, open(standings_path, "rb").read())
check("a removed station: not journalled one by one within a minute of the last unknown", ["unknown"],
      [k for k in refused_kinds() if k == "unknown"])

# A flood over 20 requests a second: 429, nothing counted, journalled as rate.
time.sleep(1.1)
standing = open(standings_path, "rb").read()
empty = body_of([])
statuses = []
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
for i in range(FLOOD):
    connection.request("POST", "/sync", body=empty, headers=signed(empty))
    answer = connection.getresponse()
    answer.read()
    statuses.append(counted(answer.status))
    if answer.getheader("Connection", "").lower() == "close":
        connection.close()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
connection.close()
check("a flood of %d requests at once: some refused with 429" % FLOOD, True, 429 in statuses)
check("the flood: the first 20 answered", [200] * 20, statuses[:20])
time.sleep(0.2)
check("the flood: nothing counted", standing, open(standings_path, "rb").read())
check("the flood: journalled as refused rate", True, "rate" in refused_kinds())
check("one refused record per kind within a minute, not one per request", 1, refused_kinds().count("rate"))
check("still one lap counted after it all", 1, len([r for r in lap_records() if r[2] == "lap"]))

board.stop()
# At its end the board journals what it counted since each reason's last line.
refused = [r for r in st.journal_records(journal_path) if r[2] == "refused"]
check("at the end: a removed station's refusals, counted from its address", [("Oud", "127.0.0.2", "2", "1")],
      [tuple(r[4:5] + r[6:9]) for r in refused if r[5] == "unknown" and r[4] == "Oud"])
check("the refused records name the peer's address", {"127.0.0.1", "127.0.0.2"}, set(r[6] for r in refused))
check("the refused records' counts add up to every refusal answered", refusals_seen[0],
      sum(int(r[7]) for r in refused))
check("at most one refused record a reason before the end, and one at it", True,
      all(refused_kinds().count(why) <= 2 for why in WHYS))

# The board again on the same race, for the limits below, with a challenge
# of its new run.
board = st.Process(st.board_args(LAPBOARD, port), race, st.program_env(clock), os.path.join(work, "board2.err"))
st.wait_until("the board's station port again", lambda: st.listening(port))
status, hello = request("GET", "/hello")
challenge = json.loads(hello)["challenge"]

# Numbers out of their bounds and fields of another type: each request is
# refused as bad (400) and counts nothing. Nothing is lost either: the same
# run's presses numbered from 1 count afterwards, which a seq of 2^32 - 1
# taken earlier would have turned into resends. seq is 1 .. 2^31 - 1, and a
# journal offset 0 .. 2^53 - 1.
limits_run = secrets.token_hex(8)
DROP = object()


def limits_body(press=None, **fields):
    """A request of one press of `limits_run`, with `fields` (and the
    press's `press` fields) changed, or dropped where DROP."""
    w, b = station_clock(), int(clock.now())
    one = dict({"seq": 1, "key": ord("d"), "undo": False, "stamp": w, "boot": 0}, **(press or {}))
    body = dict({"run": limits_run, "boots": [{"id": "python-boot"}], "sample": [w, b, b, w], "queue": 1,
                 "from": 0, "tail": "", "wait": 0, "keys": "",
                 "presses": [{k: v for k, v in one.items() if v is not DROP}]}, **fields)
    return json.dumps({k: v for k, v in body.items() if v is not DROP}).encode()


bad_requests = [
    ("seq 0", limits_body({"seq": 0})),
    ("seq -1", limits_body({"seq": -1})),
    ("seq 2^31, past the bound", limits_body({"seq": 2 ** 31})),
    ("seq 2^32 - 1", limits_body({"seq": 2 ** 32 - 1})),
    ("seq 2^64, past any integer", limits_body({"seq": 2 ** 64})),
    ("seq 1.0", limits_body({"seq": 1.0})),
    ("seq \"1\"", limits_body({"seq": "1"})),
    ("seq true", limits_body({"seq": True})),
    ("seq null", limits_body({"seq": None})),
    ("no seq", limits_body({"seq": DROP})),
    ("key 0", limits_body({"key": 0})),
    ("key 256", limits_body({"key": 256})),
    ("key \"d\"", limits_body({"key": "d"})),
    ("no key", limits_body({"key": DROP})),
    ("undo \"yes\"", limits_body({"undo": "yes"})),
    ("undo 1", limits_body({"undo": 1})),
    ("undo null", limits_body({"undo": None})),
    ("no stamp", limits_body({"stamp": DROP})),
    ("stamp past 2^53", limits_body({"stamp": 2 ** 53 + 1})),
    ("stamp \"0\"", limits_body({"stamp": "0"})),
    ("stamp 1.5", limits_body({"stamp": 1.5})),
    ("boot 1 of a request naming one", limits_body({"boot": 1})),
    ("boot \"0\"", limits_body({"boot": "0"})),
    ("no boots, a press", limits_body(boots=DROP)),
    ("boots empty", limits_body(boots=[])),
    ("a boot without its id", limits_body(boots=[{}])),
    ("a boot's id with a space", limits_body(boots=[{"id": "a b"}])),
    ("a boot's offset without its uncertainty", limits_body(boots=[{"id": "x", "offset": 0}])),
    ("sample of three", limits_body(sample=[1, 2, 3])),
    ("sample of a text", limits_body(sample=[1, 2, 3, "4"])),
    ("run 5", limits_body(run=5)),
    ("run of 15 hex digits", limits_body(run=limits_run[:15])),
    ("no run", limits_body(run=DROP)),
    ("queue -1", limits_body(queue=-1)),
    ("queue 1,000,000", limits_body(queue=1000000)),
    ("queue \"drie\"", limits_body(queue="drie")),
    ("from -1", limits_body(**{"from": -1})),
    ("from 2^53", limits_body(**{"from": 2 ** 53})),
    ("from \"0\"", limits_body(**{"from": "0"})),
    ("no from", limits_body(**{"from": DROP})),
    ("wait -1", limits_body(wait=-1)),
    ("wait 25,001 ms", limits_body(wait=25001)),
    ("wait \"lang\"", limits_body(wait="lang")),
    ("tail 5", limits_body(tail=5)),
    ("keys false", limits_body(keys=False)),
    ("presses an object", limits_body(presses={})),
    ("presses [5]", limits_body(presses=[5])),
    ("257 presses", limits_body(presses=[{"seq": n, "key": ord("d"), "stamp": 0} for n in range(1, 258)])),
    ("no presses", limits_body(presses=DROP)),
    ("an array, not an object", b"[]"),
]
counted = open(standings_path, "rb").read()
answers = []
for what, bad_body in bad_requests:
    status, answer = request("POST", "/sync", bad_body, signed(bad_body))
    answers.append((what, status, json.loads(answer).get("refused") if status != 200 else "counted"))
check("each request out of bounds or of another type: refused as bad",
      [(what, 400, "bad") for what, _ in bad_requests], answers)
time.sleep(0.1)
check("and nothing counted", counted, open(standings_path, "rb").read())
check("and nothing journalled as a press of that run", [],
      [r for r in st.journal_records(journal_path) if limits_run in r])
# Optional fields left out are no fault; the run counts from 1 on.
for seq in (1, 2):
    # The press's boot and an exchange to time it by are what a press needs.
    w, b = station_clock(), int(clock.now())
    plain = json.dumps({"run": limits_run, "from": 0, "boots": [{"id": "python-boot"}], "sample": [w, b, b, w],
                        "presses": [{"seq": seq, "key": ord("d"), "stamp": w}]}).encode()
    status, answer = request("POST", "/sync", plain, signed(plain))
    check("then seq %d of that run, without its optional fields: counted" % seq, (200, seq),
          (status, json.loads(answer).get("acked") if status == 200 else answer))
check("each once in the journal", [1, 2], [st.press_source(r)[2] for r in lap_records()
                                           if st.press_source(r) and st.press_source(r)[1] == limits_run])
w, b = station_clock(), int(clock.now())
edge = json.dumps({"run": secrets.token_hex(8), "from": 0, "boots": [{"id": "python-boot"}], "sample": [w, b, b, w],
                   "presses": [{"seq": 2 ** 31 - 1, "key": ord("e"), "stamp": w}]}).encode()
status, answer = request("POST", "/sync", edge, signed(edge))
check("seq 2^31 - 1, the bound itself: counted", (200, 2 ** 31 - 1),
      (status, json.loads(answer).get("acked") if status == 200 else answer))

# Seven stations paired, each heard once (Oud's place was taken before it
# was removed); then one removed and an eighth paired in its stead: each is
# answered, not refused as rate, once the board has read the file again.


def answered_once_read(name, key, deadline=10):
    """A sync of `name` until the board answers it (it may not know the
    station yet); the last status."""
    end = time.time() + deadline
    while True:
        empty_body = body_of([], run=secrets.token_hex(8))
        status, _ = request("POST", "/sync", empty_body, signed(empty_body, station=name, key=key))
        if status == 200 or time.time() >= end:
            return status
        time.sleep(0.1)


# Noord, Zuid and West are paired beside them.
secrets_of = {}
for n in range(2, 6):
    paired, key = st.secret_from_code(st.pair_station(ADMIN, race, clock, "Post%d" % n))
    secrets_of[paired] = key
check("Noord, Zuid, West and four more stations paired: each answered", {n: 200 for n in secrets_of},
      {n: answered_once_read(n, k) for n, k in secrets_of.items()})
st.admin(ADMIN, race, clock, "station", "remove", "Post2")
eighth, eighth_key = st.secret_from_code(st.pair_station(ADMIN, race, clock, "Acht"))
check("the eighth station, paired in the removed one's stead: answered", 200, answered_once_read(eighth, eighth_key))

# West's laptop, lost after it counted: what it holds signs for West alone.
west_dir = os.path.join(work, "West")
os.mkdir(west_dir)
west = st.Process(st.station_args(LAPBOARD, "http://127.0.0.1:%d" % port, west_code), west_dir,
                  st.program_env(clock), os.path.join(work, "West.err"))
st.wait_until("West's replica and the table it keeps", lambda: all(
    os.path.exists(os.path.join(west_dir, f)) and os.path.getsize(os.path.join(west_dir, f)) > 0
    for f in ("kavrol.log", "kavrol.stations")), 30)
west.stop()
found = {}
for entry in sorted(os.listdir(west_dir)):
    with open(os.path.join(west_dir, entry), "rb") as f:
        found[entry] = f.read()
others = {"Noord": secret, "Oud": old_secret, "Zuid": st.secret_from_code(zuid_code)[1]}
if board_seed:
    others["the board"] = board_seed
held = sorted("%s in %s" % (who, entry) for who, seed in others.items() for entry, data in found.items()
              if seed in data or seed.hex().encode() in data or seed.hex().upper().encode() in data
              or base64.b32encode(seed).rstrip(b"=") in data.upper().replace(b"-", b""))
check("West's directory holds no other station's secret, nor the board's", [], held)
candidates = set()
for data in found.values():
    for run in re.findall(rb"[0-9a-fA-F]{64,}", data):
        for i in range(0, len(run) - 63, 2):
            candidates.add(bytes.fromhex(run[i:i + 64].decode()))
check("West's own secret is among the values tried", True, st.secret_from_code(west_code)[1] in candidates)
counted = open(standings_path, "rb").read()
zuid_press = body_of([{"seq": 1, "key": ord("d"), "undo": False, "stamp": station_clock()}], run=secrets.token_hex(8))


def signed_before(body, key):
    """A request signed as stations signed before: HMAC-SHA-256 under a shared secret."""
    headers = signed(body, station="Zuid", key=bytes(32))
    text = "lapboard-station-1\n%s\n%s\n%s\n%s\n%s\n%s" % ("POST", "/sync", headers["X-Lapboard-Time"],
                                                          headers["X-Lapboard-Nonce"], challenge,
                                                          hashlib.sha256(body).hexdigest())
    headers["X-Lapboard-Signature"] = hmac.new(key, text.encode(), hashlib.sha256).hexdigest()
    return headers


taken = []
for candidate in sorted(candidates):
    for how, headers in (("now", signed(zuid_press, station="Zuid", key=candidate)),
                         ("before", signed_before(zuid_press, candidate))):
        status, _ = request("POST", "/sync", zuid_press, headers, source="127.0.0.3")
        if status != 401:
            taken.append((how, candidate.hex()[:8], status))
check("none of the %d values in West's files signs as Zuid, now or as before" % len(candidates), [], taken)
time.sleep(0.2)
check("nothing of Zuid's counted", (counted, False),
      (open(standings_path, "rb").read(), any("Zuid" in r for r in st.journal_records(journal_path) if r[2] != "refused")))
status, _ = request("POST", "/sync", zuid_press, signed(zuid_press, station="Zuid", key=st.secret_from_code(zuid_code)[1]),
                    source="127.0.0.3")
check("Zuid's own secret does sign as Zuid", 200, status)

board.stop()
st.finish(work, ("board", "West"))
