#!/usr/bin/env bash
# The real program's cues: keys on standard input (headless), SDL's disk audio
# driver writing the sound to a file, and the tones found in it in order.
# Usage: e2e_sound.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1")
e2e_setup
export LAPBOARD_FRONTEND=headless SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/stream.raw"

# The tones in the stream (16-bit mono at 48 kHz): one "high", "low" or
# "rising" for each stretch that is not silence, by its pitch.
tones() {
  python3 - "$work/stream.raw" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
s = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
rate, gap = 48000, 48000 * 3 // 1000
def pitch(a, b):
    crossings = sum(1 for i in range(a + 1, b) if (s[i - 1] < 0) != (s[i] < 0))
    return crossings / 2 / ((b - a) / rate)
names, i = [], 0
while i < len(s):
    if abs(s[i]) < 2000:
        i += 1
        continue
    start = end = i
    quiet = 0
    while i < len(s) and quiet < gap:
        if abs(s[i]) >= 2000:
            end, quiet = i, 0
        else:
            quiet += 1
        i += 1
    q = (end - start) // 4
    first, last = pitch(start, start + q), pitch(end - q, end)
    if last > first * 1.5:
        names.append("rising")
    else:
        names.append("high" if first > 1000 else "low")
print(" ".join(names))
EOF
}
tones_are() { [ "$(tones)" == "$1" ]; }

printf '36012%%\na%%Red Runners%%0%%99999%%0%%0%%\n' > kavrol.dat
mkfifo keys
faked_background "$lapboard" < keys > output.txt &
program=$!
exec 3> keys
wait_until "the disk audio stream" test -s "$work/stream.raw"

press() {  # press TIME KEYS: at that time of day, then waits for the save
  set_time "$1"
  local before
  before=$(cat kavrol.dat)
  printf "$2" >&3
  wait_until "the save after $2 at $1" file_differs kavrol.dat "$before"
}
press 10:10:24 a
wait_until "the lap's tone" tones_are "high"
check "a counted lap: one high tone" "high" "$(tones)"
set_time 10:10:30
printf 'a' >&3   # inside the guard: the standings stay as they are
wait_until "the guard's tones" tones_are "high low low"
check "a press inside the guard: a low double tone" "high low low" "$(tones)"
printf -- '-' >&3
wait_until "the correction's tone" tones_are "high low low rising"
check "'-': a rising tone" "high low low rising" "$(tones)"
press 10:10:31 a
printf '\0\x43' >&3   # F9: muted
press 10:20:00 a
printf '\0\x43' >&3   # F9: sound again
set_time 10:20:01
printf 'z' >&3
wait_until "the tones of z" tones_are "high low low rising low low"
check "the lap taken back has no tone, F9 mutes the lap after it, a key no team has sounds low twice" \
  "high low low rising low low" "$(tones)"
check "and every key counted as it should" "a%Red Runners%1%1188%1188%1188%" "$(grep '^a' kavrol.dat)"

exec 3>&-
wait "$program" && status=0 || status=$?
check "the end of input ends the program" 0 "$status"
check "nothing is printed on standard output" "" "$(cat output.txt)"

e2e_finish
