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
  elif ! cmp -s "$file" kavrol.dat || { [ "$listing" != "kavrol.dat " ] &&
      { [ "$status" -ne 0 ] || [ "$listing" != "kavrol.dat kavrol.log " ]; }; }; then
    echo "problem $file: the files changed: $listing"  # a file that loads starts its journal
  elif [ "$status" -eq 0 ]; then
    if [ -z "$output" ]; then echo "loaded"; else echo "problem $file: loaded but printed: $output"; fi
  else
    case "$status" in
      1|5|56|57|58|59|60|61|62)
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
e2e_finish
