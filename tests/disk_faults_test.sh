#!/usr/bin/env bash
# A full disk and a directory that takes no new file, on a small tmpfs made
# for the test (needs root): saves fail, the program goes on counting and
# shows "!", both files stay as they were, and once the room or the write
# right is back the next key saves everything counted meanwhile. Seen
# through the terminal front end in tmux. The board keeps the journal open
# for writing, which a read-only remount refuses while it runs ("busy"):
# the directory and its files are made immutable instead, so that no save
# can make, rename or remove a file there (the journal's descriptor, open
# already, still takes its lines on a tmpfs; tests/decisions_kept_test.py
# shuts the journal out too, on ext4).
# Usage: disk_faults_test.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root to mount a tmpfs"; exit 77; fi
e2e_setup
disk="$work/disk"
mkdir "$disk"
if ! mount -t tmpfs -o size=96k tmpfs "$disk" 2>/dev/null; then echo "SKIP: cannot mount a tmpfs here"; exit 77; fi
# No new file, rename or removal: every regular file and the directory immutable.
writes() {  # writes off|on
  local flag; flag=$([ "$1" = off ] && echo +i || echo -i)
  find "$disk" -maxdepth 1 -type f -exec chattr "$flag" {} +
  chattr "$flag" "$disk"
}
socket="$work/tmux.sock"
tm() { tmux -S "$socket" "$@"; }
extra_cleanup() {
  tm kill-server 2>/dev/null || true
  sleep 0.3
  cd /
  writes on 2>/dev/null || true
  umount "$disk" 2>/dev/null || umount -l "$disk" 2>/dev/null || true
}
cd "$disk"

printf '36012%%\na%%Red Runners%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time 10:00:12
tm -f /dev/null new-session -d -x 60 -y 22 -c "$disk" \
  "env LANG=C.UTF-8 TERM=xterm-256color TZ=UTC LAPBOARD_FRONTEND=terminal LD_PRELOAD=$LIBFAKETIME \
   FAKETIME_TIMESTAMP_FILE=$work/faketime FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 $lapboard; sleep 60"
board_line() { tm capture-pane -p | sed -n "$1p" | sed 's/^ \{10\}//; s/ *$//'; }
press() {  # press TIME KEY
  set_time "$1"; sleep 0.1
  tm send-keys "$2"; sleep 0.8
}
listing() { ls | sort | tr '\n' ' ' | sed 's/ $//'; }
sleep 1.5

press 10:10:00 a
saved=$(cat kavrol.dat) backup=$(cat kavrol.~dt)
check "a lap saved" "a%Red Runners%1%588%588%588%" "$(sed -n 2p kavrol.dat)"

# The disk fills up.
dd if=/dev/zero of=filler bs=4k 2>/dev/null || true
press 10:15:00 b
check "full disk: the failure mark" "!                        ### min max gem" "$(board_line 3)"
check "full disk: the standings file is as it was" "$saved" "$(cat kavrol.dat)"
check "full disk: the backup is as it was" "$backup" "$(cat kavrol.~dt)"
check "full disk: no temporary file is left" "filler kavrol.dat kavrol.log kavrol.sock kavrol.~dt" "$(listing)"
press 10:25:00 a
check "full disk: the program counts on" "Red Runners              002 588 900 744" "$(board_line 4)"
rm filler
press 10:26:00 z
check "room again: the next key saves everything counted meanwhile" \
  $'36012%\na%Red Runners%2%588%900%1488%\nb%Blue Team%1%888%888%888%' "$(cat kavrol.dat)"
check "room again: the mark is gone" "                         ### min max gem" "$(board_line 3)"
check "room again: the backup is the version before" "$saved" "$(cat kavrol.~dt)"

# The directory takes no new file.
saved=$(cat kavrol.dat) backup=$(cat kavrol.~dt)
writes off
press 10:40:00 b
check "read-only: the failure mark" "!                        ### min max gem" "$(board_line 3)"
check "read-only: the standings file as it was" "$saved" "$(cat kavrol.dat)"
check "read-only: the backup as it was" "$backup" "$(cat kavrol.~dt)"
writes on
press 10:41:00 z
check "writable again: everything saved" "b%Blue Team%2%888%1500%2388%" "$(grep '^b' kavrol.dat)"
check "writable again: the mark is gone" "                         ### min max gem" "$(board_line 3)"

e2e_finish
