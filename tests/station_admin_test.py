#!/usr/bin/env python3
"""lapboard-admin station add, remove and list on real files in a temporary
race directory: the pairing code on its own line, carrying the station's
seed (whose public key, computed here with libsodium, is the one in
kavrol.stations) and the pin of the board's key (made in kavrol.key with the
first station), and equal to the QR code drawn in the terminal (read back by
zbarimg from a picture made of the printed blocks); both files' mode 0600; a
name added twice, bad names, an eighth station, a file others may read, all
refused with nothing changed; no secret in any message, in the list or in
kavrol.stations; a station removed and added again changes nothing for the
others; and a kavrol.stations of the earlier form, with secrets, refused
until station add replaces it.

Usage: station_admin_test.py LAPBOARD-ADMIN
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish  # noqa: E402
import station_lib as st  # noqa: E402

ADMIN = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="lapboard-station-admin-")


def admin(*args):
    done = subprocess.run([ADMIN, *args], cwd=work, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr


def stations_file():
    try:
        with open(os.path.join(work, "kavrol.stations"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def secret_of_code(code):
    """The station's 32-byte seed and the 15-byte pin of a pairing code, by RFC 4648 base32 (Python's own)."""
    letters = code.split(":", 1)[1].replace("-", "")
    payload = base64.b32decode(letters + "=" * (-len(letters) % 8))
    return payload[:32], payload[32:]


def own_key_file():
    try:
        with open(os.path.join(work, "kavrol.key"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def table_lines():
    """kavrol.stations's lines after its mark, split into fields."""
    return [line.split("\t") for line in stations_file().decode().split("\n")[1:] if line]


def write_png(path, rows, scale=6):
    """A grey PNG of `rows` (lists of booleans, True = light), each module `scale` pixels."""
    width = len(rows[0]) * scale
    raw = b""
    for row in rows:
        line = b"\0" + b"".join((b"\xff" if light else b"\0") * scale for light in row)
        raw += line * scale
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows) * scale, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


HALVES = {"\u2588": (True, True), "\u2580": (True, False), "\u2584": (False, True), " ": (False, False)}


def qr_rows(out):
    """The modules of the QR code drawn in the output: two rows a line."""
    rows = []
    for line in out.split("\n"):
        if line and all(c in HALVES for c in line) and line.strip():
            rows.append([HALVES[c][0] for c in line])
            rows.append([HALVES[c][1] for c in line])
    return rows


try:
    with open(os.path.join(work, "teams.txt"), "w") as f:
        f.write("a,Rood\nb,Blauw\n")
    status, out, err = admin("new", "teams.txt")
    check("a race to pair stations with", 0, status)

    # station add: the code once, on its own line, and in the file as hex.
    status, out, err = admin("station", "add", "Jury", "--port", "8123")
    codes = re.findall(r"^koppelcode: (\S+)$", out, re.M)
    check("station add: status 0, one line \"koppelcode: CODE\"", (0, 1), (status, len(codes)))
    code = codes[0] if codes else ""
    check("the code: the name, a colon, 19 groups of 4 base32 letters", True,
          re.fullmatch(r"Jury:[A-Z2-7]{4}(-[A-Z2-7]{4}){18}", code) is not None)
    check("the code appears nowhere else but in the station's command lines", True,
          all("--pair " + code in line or line == "koppelcode: " + code for line in out.split("\n") if code in line))
    check("the command for the station, with the port given", True,
          re.search(r"^  lapboard --station http://\S+:8123 --pair " + re.escape(code) + "$", out, re.M) is not None)
    check("the command for the board, before the station's, on every network of the laptop", True,
          re.search(r"^  lapboard --stations 0\.0\.0\.0:8123\n(.*\n)*  lapboard --station http://", out, re.M)
          is not None)
    mode = os.stat(os.path.join(work, "kavrol.stations")).st_mode & 0o7777
    check("kavrol.stations has mode 0600", "0o600", oct(mode))
    check("kavrol.key has mode 0600", "0o600", oct(os.stat(os.path.join(work, "kavrol.key")).st_mode & 0o7777))
    instant = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
    check("the file: its mark, the board's line and the station's", True,
          re.fullmatch(r"kavrol\.stations 2\nboard\t[0-9a-f]{64}\t%s\nstation\tJury\t[0-9a-f]{64}\t%s\n"
                       % (instant, instant), stations_file().decode()) is not None)
    board_line, jury_line = table_lines()
    seed, pin = secret_of_code(code) if code else (bytes(32), b"")
    own = own_key_file().decode().rstrip("\n").split("\t")
    check("kavrol.key: the board's seed, whose public key is the table's board line", ("board", board_line[1]),
          (own[0], st.public_key(bytes.fromhex(own[1])).hex()))
    check("the code carries the seed of the station's public key in the file", jury_line[2], st.public_key(seed).hex())
    check("and the pin of the board's key", st.board_pin(bytes.fromhex(board_line[1])), pin)
    secret_hex = seed.hex()
    check("the station's secret is in no file of the race's directory", [],
          [f for f in os.listdir(work) if secret_hex.encode() in open(os.path.join(work, f), "rb").read()])

    rows = qr_rows(out)
    picture = os.path.join(work, "qr.png")
    write_png(picture, rows)
    scanned = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True, text=True, timeout=30)
    check("the QR code in the terminal reads back as the code", code, scanned.stdout.strip())

    # kavrol.key that others may read is refused: no station is paired against it.
    os.chmod(os.path.join(work, "kavrol.key"), 0o640)
    before = stations_file()
    status, out, err = admin("station", "add", "x")
    check("kavrol.key of mode 0640 refused", (2, True, before, ""),
          (status, "kavrol.key" in err and "chmod 600 kavrol.key" in err and "niets veranderd" in err, stations_file(),
           out))
    os.chmod(os.path.join(work, "kavrol.key"), 0o600)

    # Refusals change nothing.
    before = stations_file()
    refusals = [
        ("a name added twice", ["station", "add", "Jury"],
         "geweigerd: Jury: is al gekoppeld; een nieuwe code pas na lapboard-admin station remove Jury"),
        ("a name with a space", ["station", "add", "Ju ry"],
         "geweigerd: \"Ju ry\" kan geen station heten: een stationsnaam is 1 tot 16 tekens A-Z a-z 0-9 _ -"),
        ("a name of 17", ["station", "add", "a" * 17],
         "geweigerd: \"%s\" kan geen station heten: een stationsnaam is 1 tot 16 tekens A-Z a-z 0-9 _ -" % ("a" * 17)),
        ("a bad port", ["station", "add", "Post", "--port", "99999"],
         "geweigerd: --port: \"99999\" is geen poort (1 tot 65535)"),
        ("--port without station add", ["station", "list", "--port", "1"], "geweigerd: --port: hoort alleen bij station add"),
        ("--port with another command", ["check", "--port", "1"], "geweigerd: --port: hoort alleen bij station add"),
        ("removing a station never paired", ["station", "remove", "Post"],
         "geweigerd: Post: is geen gekoppeld station; zie lapboard-admin station list"),
        ("no verb", ["station"],
         "geweigerd: gebruik: lapboard-admin station add NAAM [--phone] [--port POORT] | station remove NAAM | "
         "station list"),
    ]
    for what, args, message in refusals:
        status, out, err = admin(*args)
        check("refused: " + what, (2, message, "", before), (status, err.strip(), out, stations_file()))

    # A second station, the list, and the eighth refused.
    status, out, err = admin("station", "add", "post-2")
    check("a second station", 0, status)
    status, out, err = admin("station", "list")
    listed = [line.split()[0] for line in out.strip().split("\n")]
    check("list: the names in the order they were added", (0, ["Jury", "post-2"]), (status, listed))
    check("list: when each was added", True,
          all(re.search(r"gekoppeld \d\d-\d\d-\d{4} \d\d:\d\d:\d\d$", line) for line in out.strip().split("\n")))
    check("list: never a secret", False, secret_hex in out or secret_hex[:16] in out or own[1][:16] in out)
    for i in range(3, 8):
        admin("station", "add", "s%d" % i)
    before = stations_file()
    status, out, err = admin("station", "add", "s8")
    check("an eighth station is refused", (2, "geweigerd: s8: er zijn al 7 stations gekoppeld; verwijder er eerst een", before),
          (status, err.strip(), stations_file()))

    # remove revokes; a second remove is refused.
    others_before = [l for l in table_lines() if l[:2] != ["station", "Jury"]]
    key_before = own_key_file()
    status, out, err = admin("station", "remove", "Jury")
    check("station remove", (0, "station Jury verwijderd: het scorebord weigert zijn verzoeken vanaf nu\n"), (status, out))
    check("the public key is gone from the file", False, jury_line[2].encode() in stations_file())
    check("the file stays 0600", "0o600", oct(os.stat(os.path.join(work, "kavrol.stations")).st_mode & 0o7777))
    status, out, err = admin("station", "list")
    check("list after remove", ["post-2", "s3", "s4", "s5", "s6", "s7"], [l.split()[0] for l in out.strip().split("\n")])
    status, out, err = admin("station", "add", "Jury")
    new_code = re.findall(r"^koppelcode: (\S+)$", out, re.M)
    check("after remove the name can be paired again, with a new secret", (0, True),
          (status, bool(new_code) and new_code[0] != code))
    check("a station removed and paired again changes nothing for the others: their lines and the board's key",
          (others_before, key_before), ([l for l in table_lines() if l[:2] != ["station", "Jury"]], own_key_file()))
    check("and its new code pins the same board", pin, secret_of_code(new_code[0])[1] if new_code else b"")


    # A file others may read is refused by every command.
    os.chmod(os.path.join(work, "kavrol.stations"), 0o644)
    before = stations_file()
    for args in (["station", "list"], ["station", "add", "x"], ["station", "remove", "post-2"]):
        status, out, err = admin(*args)
        check("mode 0644 refused: " + " ".join(args), (2, True, before),
              (status, err.startswith("geweigerd: kavrol.stations: ") and "chmod 600 kavrol.stations" in err,
               stations_file()))
    os.chmod(os.path.join(work, "kavrol.stations"), 0o600)

    # A malformed line by its number, without the secret.
    good = stations_file()
    lines = good.decode().split("\n")
    lines[2] = lines[2][:20]
    with open(os.path.join(work, "kavrol.stations"), "w") as f:
        f.write("\n".join(lines))
    status, out, err = admin("station", "list")
    check("a malformed line is refused by its number", (2, "geweigerd: kavrol.stations: regel 3: verwacht station, "
          "naam, sleutel en tijdstip, gescheiden door een tab"), (status, err.strip()))

    # A file of the earlier form, with every station's secret: refused, never
    # read as public keys, until station add replaces it.
    old = "".join("%s\t%s\t2026-12-20T09:00:0%d.000Z\n" % (n, (c * 64), i)
                  for i, (n, c) in enumerate((("Noord", "a"), ("Zuid", "b"))))
    with open(os.path.join(work, "kavrol.stations"), "w") as f:
        f.write(old)
    message = ("geweigerd: kavrol.stations: is van een oudere lapboard, met de geheime sleutels van alle stations: "
               "die gelden niet meer. Koppel elk station opnieuw (lapboard-admin station add NAAM)")
    for args in (["station", "list"], ["station", "remove", "Noord"]):
        status, out, err = admin(*args)
        check("the earlier form refused: " + " ".join(args), (2, message, old.encode()),
              (status, err.strip(), stations_file()))
    status, out, err = admin("station", "add", "Noord")
    check("station add replaces it, and says so", (0, True),
          (status, "kavrol.stations was van een oudere lapboard, met de geheime sleutels van alle stations: vervangen. "
                   "Koppel ook de andere stations opnieuw." in out))
    check("the old secrets are not kept", (False, False, ["board", "station"]),
          ((64 * "a").encode() in stations_file(), (64 * "b").encode() in stations_file(),
           [l[0] for l in table_lines()]))

    status, out, err = admin("station", "--help")
    check("station --help", (0, True), (status, "lapboard-admin station add NAAM" in out))
finally:
    shutil.rmtree(work, ignore_errors=True)

finish("all station admin checks passed")
