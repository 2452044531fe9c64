#!/usr/bin/env bash
# The real program in a terminal: tmux runs it, send-keys types and
# capture-pane reads the screen.
# Usage: e2e_terminal.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1")
e2e_setup
# Every start gets a tmux server of its own: a server just killed may still
# hold its socket.
sessions=0
socket=""
tm() { tmux -S "$socket" "$@"; }
extra_cleanup() { for s in "$work"/tmux.*.sock; do tmux -S "$s" kill-server 2>/dev/null || true; done; }

printf '36012%%\nb%%Blue Team%%3%%612%%701%%1980%%\na%%Red Runners%%2%%655%%702%%1357%%\nc%%Esc\x1b[31mRood\x07%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time 10:33:12

# No graphical display and a terminal on both ends: the terminal front end.
start_in_tmux() {  # WIDTH HEIGHT
  [ -n "$socket" ] && tm kill-server 2>/dev/null || true
  sessions=$((sessions + 1))
  socket="$work/tmux.$sessions.sock"
  tm -f /dev/null new-session -d -x "$1" -y "$2" -c "$work/race" \
    "env -u DISPLAY -u WAYLAND_DISPLAY -u LAPBOARD_FRONTEND LANG=C.UTF-8 TERM=xterm-256color TZ=UTC \
     LD_PRELOAD=$LIBFAKETIME FAKETIME_TIMESTAMP_FILE=$work/faketime FAKETIME_NO_CACHE=1 \
     FAKETIME_DONT_FAKE_MONOTONIC=1 $lapboard; echo EXIT=\$?; stty -a | tr ' ' '\n' | grep -E '^-?(echo|icanon)\$' | tr '\n' ' '; sleep 60"
}
screen() { tm capture-pane -p; }
# The echo and canonical-input modes the shell printed after the program ended.
terminal_modes() {
  screen | grep -oE '(^| )-?echo -?icanon|-?icanon -?echo' | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/^ //; s/ $//'
}
screen_has() { screen | grep -qF -- "$1"; }
# A board line without the 10 columns that centre it in 60, nor trailing blanks
# (capture-pane drops those).
board_line() { screen | sed -n "$1p" | sed 's/^ \{10\}//; s/ *$//'; }
board_line_is() { [ "$(board_line "$1")" == "$2" ]; }
# show ROW TEXT: waits until the board's row shows the text (its roll over), then checks it.
show() {
  wait_until "row $1 to show \"$2\"" board_line_is "$1" "$2"
  check "$3" "$2" "$(board_line "$1")"
}

start_in_tmux 60 16
show 1 "                         ### min max gem" "the header in the terminal"
show 12 " 00:33'00\"                     11:27'00\"" "the clock line"
check "the board in the terminal: figures and code page 437 names" \
"Blue Team                003 612 701 660
Red Runners              002 655 702 678
Esc←[31mRood•            000" "$(for r in 2 3 4; do board_line $r; done)"

set_time 10:40:00
wait_until "the clock to reach 00:39'48\"" screen_has "00:39'48"
before=$(cat kavrol.dat)
tm send-keys c
wait_until "the save after c" file_differs kavrol.dat "$before"
check "the saved lap" $'c%Esc\x1b[31mRood\x07%1%2388%2388%2388%' "$(sed -n 4p kavrol.dat)"
show 4 "Esc←[31mRood•            001 39' 39' 39'" "a lap key counts and the board follows"

check "the status line below the board, after a blank row" "|pagina 1/1" "$(board_line 13)|$(board_line 14)"
# 16 rows hold the board and three of the operator's lines: the board moves up for them.
check "the key's line under the status line" "Esc←[31mRood•: ronde 1 in 39:48" "$(board_line 15)"
tm send-keys F2
show 2 "" "F2 (decoded by terminfo): page 1 is empty"
check "F2 keeps the header" "                         ### min max gem" "$(board_line 1)"
check "the status line says so" "pagina 2 (leeg)" "$(board_line 14)"
tm send-keys F1
show 2 "Blue Team                003 612 701 660" "F1: back to page 0"

# A key typed right before Ctrl+C still counts.
tm send-keys b C-c
wait_until "the program to end after Ctrl+C" screen_has "EXIT="
check "Ctrl+C ends the program" "EXIT=130" "$(screen | grep -o 'EXIT=[0-9]*')"
check "the key before Ctrl+C counted" "b%Blue Team%4%408%701%2388%" "$(grep '^b' kavrol.dat)"
check "Ctrl+C: the journal's last line records the end" $'2026-12-20T10:40:00.000Z\t2388\tclose\t--' "$(tail -n 1 kavrol.log)"
wait_until "the shell to print the terminal's modes" screen_has "icanon"
check "the terminal is given back: echo and canonical input" "echo icanon" "$(terminal_modes)"
check "the terminal is given back: normal screen" "0" "$(tm display -p '#{alternate_on}')"
check "the terminal is given back: cursor shown" "1" "$(tm display -p '#{cursor_flag}')"

# SIGTERM and a start-up failure give the terminal back too.
start_in_tmux 60 16
wait_until "the board after a restart" screen_has "### min max gem"
pkill -TERM -P "$(tm display -p "#{pane_pid}")"  # this pane's scoreboard only
wait_until "the program to end after SIGTERM" screen_has "EXIT="
check "SIGTERM ends the program" "EXIT=143" "$(screen | grep -o 'EXIT=[0-9]*')"
check "SIGTERM: the journal records an open, then the end" $'open\nclose' "$(tail -n 2 kavrol.log | cut -f3)"
check "SIGTERM: normal screen again" "0" "$(tm display -p '#{alternate_on}')"
# No kavrol.dat and no journal beside it (with the journal, the start-up would write kavrol.dat anew).
mv kavrol.dat kavrol.kept
mv kavrol.log kavrol.log.kept
start_in_tmux 60 16
wait_until "the shell to print the terminal's modes after a refused start" screen_has "icanon"
check "a start-up failure: its message and status" "Couldnt open kavrol.dat file EXIT=56" \
  "$(screen | grep -E '^Couldnt|EXIT=' | tr '\n' ' ' | sed 's/ *$//')"
check "a start-up failure: under the message, in Dutch, what to do" "Geen race in deze map. Start lapboard" \
  "$(screen | grep -v '^$' | sed -n 2p | sed 's/ *$//')"
check "a start-up failure: echo and canonical input" "echo icanon" "$(terminal_modes)"
mv kavrol.kept kavrol.dat
mv kavrol.log.kept kavrol.log

# A terminal too small for the board gets a notice until it is large enough.
start_in_tmux 30 8
wait_until "the notice of a small terminal" screen_has "Terminal te klein"
check "too small a terminal" "Terminal te klein: minstens 40" "$(screen | head -n 1 | sed 's/ *$//')"
tm resize-window -x 60 -y 16
show 1 "                         ### min max gem" "large enough again"
tm send-keys C-c

# With room below the board, the operator's lines show what each key did,
# and a key that counted nothing rings the terminal's bell.
start_in_tmux 60 22
wait_until "the board with room for the operator's lines" screen_has "### min max gem"
check "no bell before any key" "0" "$(tm display -p '#{window_bell_flag}')"
set_time 10:41:00
tm send-keys a
wait_until "the line for a's lap" screen_has "Red Runners: ronde 3 in 18:11"
check "a counted lap rings no bell" "0" "$(tm display -p '#{window_bell_flag}')"
tm send-keys z
wait_until "the line for a key no group has" screen_has "geen team op toets z"
check "the newest line on top, the lap below it" "geen team op toets z|Red Runners: ronde 3 in 18:11" \
  "$(screen | grep -oE 'geen team op toets z|Red Runners: ronde 3 in 18:11' | tr '\n' '|' | sed 's/|$//')"
wait_until "the bell after a key that counted nothing" test "$(tm display -p '#{window_bell_flag}')" = 1
tm send-keys C-c

e2e_finish
