#!/usr/bin/env bash
# The real scoreboard in a terminal (tmux) with SDL's disk audio driver,
# under strace: its first board (the first pass's frame, whose page line is
# there before the names roll in) is written to the terminal before the
# sound device is opened (the driver's file), so that probing for a sound
# device never holds up the first board; once the device is open, a key's
# tone still sounds in the stream.
# Usage: sound_after_first_board_test.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/trace_lib.sh"
lapboard=$(realpath "$1")
e2e_setup
socket="$work/tmux.sock"
tm() { tmux -S "$socket" "$@"; }
extra_cleanup() { tm kill-server 2>/dev/null || true; }

printf '36012%%\na%%Red Runners%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time 10:10:00
stream="$work/stream.raw"
tm -f /dev/null new-session -d -x 80 -y 24 -c "$work/race" \
  "env -u DISPLAY -u WAYLAND_DISPLAY LAPBOARD_FRONTEND=terminal LANG=C.UTF-8 TERM=xterm-256color TZ=UTC \
   SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$stream \
   strace -f -y -s 65536 -o $work/trace -e trace=openat,write \
   env LD_PRELOAD=$LIBFAKETIME FAKETIME_TIMESTAMP_FILE=$work/faketime FAKETIME_NO_CACHE=1 \
   FAKETIME_DONT_FAKE_MONOTONIC=1 $lapboard; echo EXIT=\$?; sleep 60"
wait_until "the board on the terminal" sh -c "tmux -S '$socket' capture-pane -p | grep -q 'Red Runners'"
wait_until "the disk audio stream" test -e "$stream"

# The loudest stretch of the stream (16-bit mono at 48 kHz) and its pitch:
# "silence", or "high" / "low" for a tone.
tone() {
  python3 - "$stream" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
s = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
loud = [i for i, v in enumerate(s) if abs(v) >= 2000]
if not loud:
    print("silence")
    sys.exit()
a, b = loud[0], min(loud[0] + 48000 * 60 // 1000, len(s))
crossings = sum(1 for i in range(a + 1, b) if (s[i - 1] < 0) != (s[i] < 0))
print("high" if crossings / 2 / ((b - a) / 48000) > 1000 else "low")
PY
}
tone_is() { [ "$(tone)" == "$1" ]; }
check "no tone before a key" "silence" "$(tone)"
set_time 10:10:30
tm send-keys a
wait_until "the lap in kavrol.dat" grep -q '^a%Red Runners%1%' kavrol.dat
wait_until "the lap's tone" tone_is high
check "a counted lap: its high tone, once the device is open" "high" "$(tone)"
tm send-keys C-c
wait_until "the end of the program after Ctrl+C" sh -c "tmux -S '$socket' capture-pane -p | grep -q 'EXIT='"

syscall='^[0-9]+ +'
first_board=(
  "the first board is written to the terminal (its page line)|${syscall}write\(1<[^>]*(pts|tty)[^>]*>, \".*pagina 1/1"
  "then the sound device is opened|${syscall}openat\([^,]+, \"$(trace_path "$stream")\""
)
check "the first board before the sound device, in this order" \
  "$(printf '%s\n' "${first_board[@]%%|*}")" "$(trace_in_order "$work/trace" "${first_board[@]}")"

e2e_finish
