#!/usr/bin/env bash
# The real scoreboard started on a corpus of real-looking standings files,
# hand-made faults and seeded random damage to real files: it never crashes
# or hangs, writes nothing but the journal of a file it loads, and ends every
# refusal with a one-line message and its own status. Files it loads run until the end of input, unchanged.
# Usage: bad_files_test.sh LAPBOARD CORPUS-DIR [MUTANTS]
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") corpus=$(realpath "$2") mutants=${3:-300}
e2e_setup
export LAPBOARD_FRONTEND=headless
mkdir "$work/files"

# Hand-made faults, and damage to the seed files: cut short, bytes changed,
# lines repeated, CR and Ctrl-Z sprinkled in.
python3 - "$corpus" "$work/files" "$mutants" <<'PY'
import os, random, sys
seeds = [open(os.path.join(sys.argv[1], n), 'rb').read() for n in sorted(os.listdir(sys.argv[1]))]
out, count = sys.argv[2], int(sys.argv[3])
made = [b'', b'\n', b'%', b'0', b'\x1a', b'0%\n\x1a', b'0%\n' + b'x%N%0%99999%0%0%\n' * 31,
        b'0%\na%' + b'n' * 2000 + b'%0%0%0%0%\n', b'0%\na%N%99999999999%0%0%0%\n', b'0%\na%N%--1%0%0%0%\n',
        b'\xef\xbb\xbf0%\na%N%0%99999%0%0%\n', b'0%\r\r\r\na%N%0%99999%0%0%\r\r\n', b'0%\na%N\n']
rng = random.Random(437)
for i in range(count):
    data = bytearray(rng.choice(seeds))
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(5)
        if kind == 0 and data: del data[rng.randrange(len(data)):]
        elif kind == 1 and data: data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 2: data[rng.randrange(len(data) + 1):0] = rng.choice([b'\r', b'\x1a', b'%', b'-', b'\n', b'9'])
        elif kind == 3 and data:
            lines = data.split(b'\n'); data = bytearray(b'\n'.join(lines + lines[1:] * rng.randint(1, 12)))
        elif kind == 4: data += bytes(rng.randrange(256) for _ in range(rng.randint(1, 30)))
    made.append(bytes(data))
for i, data in enumerate(made):
    open(os.path.join(out, '%04d.dat' % i), 'wb').write(data)
PY

# Each file in a directory of its own; eight at a time, for the start-up waits.
try_file() {  # FILE: prints one verdict line
  local file=$1 race output status
  race=$(mktemp -d "$work/race.XXXXXX")
  cd "$race"
  cp "$file" kavrol.dat
  output=$(timeout 10 "$lapboard" < /dev/null) && status=0 || status=$?
  local listing; listing=$(ls -A | tr '\n' ' ')
  if [ "$status" -eq 124 ]; then echo "problem $file: hangs"
  elif [ "$status" -ne 0 ] && { ! cmp -s "$file" kavrol.dat || [ "$listing" != "kavrol.dat " ]; }; then
    echo "problem $file: a refused file changed the files: $listing"
  elif [ "$status" -eq 0 ] && ! cmp -s "$file" kavrol.dat &&
      { [ "$listing" != "kavrol.dat kavrol.log kavrol.~dt " ] || ! cmp -s "$file" kavrol.~dt; }; then
    # A file that loads starts its journal; one the board shows in another
    # order is saved as it shows, the file as it was kept as the backup.
    echo "problem $file: the files changed: $listing"
  elif [ "$status" -eq 0 ] && cmp -s "$file" kavrol.dat && [ "$listing" != "kavrol.dat kavrol.log " ]; then
    echo "problem $file: the files changed: $listing"
  elif [ "$status" -eq 0 ]; then
    if [ -z "$output" ]; then echo "loaded"; else echo "problem $file: loaded but printed: $output"; fi
  else
    case "$status" in
      1|5|56|57|58|59|60|61|62|64|65)
        if [ -n "$output" ] && [ "$(printf '%s' "$output" | wc -l)" -eq 0 ]; then echo "refused $status"
        else echo "problem $file: status $status without a one-line message: $output"; fi ;;
      *) echo "problem $file: status $status: $output" ;;
    esac
  fi
  cd /; rm -rf "$race"
}
export -f try_file
export lapboard work
ls "$work/files"/*.dat | xargs -P 8 -I{} bash -c 'try_file {}' > "$work/verdicts"
grep '^problem' "$work/verdicts" || true
echo "$(grep -c '^loaded' "$work/verdicts") files loaded, $(grep -c '^refused' "$work/verdicts") refused, with statuses:" \
  $(grep '^refused' "$work/verdicts" | cut -d' ' -f2 | sort -un | tr '\n' ' ')
check "no crash, no hang, no write, a message and a status for every refusal" 0 "$(grep -c '^problem' "$work/verdicts" || true)"

# Standings that are no regular file, and other hand-made faults, each in a
# directory of its own: refused at once with the status, the message, and no
# change anywhere.
good=$'0%\na%Red%0%99999%0%0%\n'
printf '%s' "$good" > "$work/elsewhere.dat"
special() {  # special WHAT STATUS MESSAGE: starts lapboard in $work/special
  local output status listing
  listing=$(ls -A "$work/special")
  output=$(cd "$work/special" && timeout 10 "$lapboard" < /dev/null) && status=0 || status=$?
  check "$1: the status" "$2" "$status"
  check "$1: the message" "$3" "$output"
  check "$1: nothing changed" "$listing" "$(ls -A "$work/special")"
  rm -rf "$work/special"
}
not_regular="kavrol.dat is geen gewoon bestand (maar een map, FIFO of apparaat)"
mkdir "$work/special"; mkfifo "$work/special/kavrol.dat"
special "a FIFO as kavrol.dat" 66 "$not_regular"
mkdir -p "$work/special/kavrol.dat"
special "a directory as kavrol.dat" 66 "$not_regular"
mkdir "$work/special"; ln -s "$work/elsewhere.dat" "$work/special/kavrol.dat"
special "a symbolic link as kavrol.dat" 67 \
  "kavrol.dat is een symbolische link; start lapboard in de map waar het echte bestand staat"
check "the link's target unchanged" "${good}x" "$(cat "$work/elsewhere.dat"; printf x)"
mkdir "$work/special"; printf '0%%\ra%%Red%%0%%99999%%0%%0%%\r' > "$work/special/kavrol.dat"
special "old Mac line ends" 65 "kavrol.dat regel 1: CR zonder LF; bewaar het bestand met LF of CR LF als regeleinde"
mkdir "$work/special"; printf '86400%%\na%%Red%%0%%99999%%0%%0%%\n' > "$work/special/kavrol.dat"
special "a start time past the day" 62 "kavrol.dat regel 1: starttijd ligt buiten 0..86399"

# A directory the scoreboard may write but not read cannot be locked. Root
# reads every directory, so root runs the scoreboard as nobody.
mkdir "$work/unlockable"
printf '%s' "$good" > "$work/unlockable/kavrol.dat"
run=("$lapboard")
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$work/unlockable"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "$lapboard")
fi
chmod 0300 "$work/unlockable"
notice=$(cd "$work/unlockable" && printf 'a' | timeout 10 "${run[@]}" 2>&1 >/dev/null) && status=0 || status=$?
chmod 0700 "$work/unlockable"
check "no lock: one line says so" \
  "lapboard: deze map kan niet vergrendeld worden; start hier geen tweede scorebord" "$notice"
check "no lock: the race goes on to the end of input" 0 "$status"
check "no lock: the key was saved" "1" "$(grep -c '^[1-9][0-9]*%$' "$work/unlockable/kavrol.dat")"
e2e_finish
