#!/usr/bin/env bash
# The real program through the headless front end: keys on standard input,
# the time of day set by libfaketime, the board read back from "kavrol.png".
# Behaviour in detail is tested in process (scoreboard_tests); this shows the
# binary, its input, its signals and its exits.
# Usage: e2e_headless.sh LAPBOARD READBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") readboard=$(realpath "$2")
e2e_setup
export LAPBOARD_FRONTEND=headless

printf '36012%%\na%%Red Runners%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
mkfifo keys
faked_background "$lapboard" < keys > output.txt &
program=$!
exec 3> keys

press() {  # press TIME KEYS: at that time of day, then waits for the save
  set_time "$1"
  local before
  before=$(cat kavrol.dat)
  printf "$2" >&3
  wait_until "the save after $2 at $1" file_differs kavrol.dat "$before"
}
press 10:10:24 b
previous=$(cat kavrol.dat)
press 10:11:07 a
check "two laps, byte for byte" $'36012%\nb%Blue Team%1%612%612%612%\na%Red Runners%1%655%655%655%' "$(cat kavrol.dat)"
check "the backup holds the version before the last key" "$previous" "$(cat kavrol.~dt)"

# An extended key's 0 with nothing after it yet does not hold up the loop:
# a screenshot is still taken, and the scan code, when it comes, counts.
printf '\0' >&3
board_settled() {  # one screenshot, as asked for: no cell mid-roll
  rm -f kavrol.png
  kill -USR1 "$program"
  wait_for_file kavrol.png || return 1
  # A key's cells that have not begun to roll read as blank, not as mid-roll:
  # at rest means the labels are there too.
  [ -s kavrol.png ] && "$readboard" kavrol.png > board.txt && ! head -n 12 board.txt | grep -q '?' &&
    head -n 1 board.txt | grep -q 'min max gem' && ! sed -n 2,3p board.txt | grep -qx ' *'
}
wait_until "a board at rest in kavrol.png while a 0 waits for its scan code" board_settled
check "the board read back from kavrol.png" \
"                         ### min max gem
Blue Team                001 612 612 612
Red Runners              001 655 655 655" "$(head -n 3 board.txt)"
check "its colours" \
".........................ddd.ddd.ddd.ddd
aaaa.aaaa................bbb.bbb.bbb.bbb
aaa.aaaaaaa..............bbb.bbb.bbb.bbb" "$(sed -n 13,15p board.txt)"
press 10:21:31 '\x3cb'   # F2's scan code, then b
check "the scan code after the wait, then a lap" "b%Blue Team%2%612%667%1279%" "$(grep '^b' kavrol.dat)"

# The end of input ends the program after the pass in hand, with status 0.
exec 3>&-
wait "$program" && status=0 || status=$?
check "the end of input ends the program" 0 "$status"
check "nothing is printed on standard output" "" "$(cat output.txt)"
check "the journal's last line records the end" $'2026-12-20T10:21:31.000Z\t1279\tclose\t--' "$(tail -n 1 kavrol.log)"

# A start-up failure: the message on standard output, the status, no file touched.
rm kavrol.dat kavrol.~dt kavrol.log kavrol.png board.txt
output=$(faked "$lapboard" < /dev/null) && status=0 || status=$?
check "no standings file: status 56" "56 Couldnt open kavrol.dat file" "$status $(head -n 1 <<<"$output")"
check "no standings file: what to do next, in Dutch, in lines that fit the board" \
  $'Geen race in deze map. Start lapboard\nin de map van de race, of maak hier een\nrace met een teamlijst:\n  lapboard-admin new teams.csv\n                 --start 19:00\nHet menu opent de map ~/lapboard; daar\nstaat in LEESMIJ.txt wat je moet doen.' \
  "$(sed -n '3,$p' <<<"$output")"
check "and nothing is written" "keys output.txt" "$(ls | sort | tr '\n' ' ' | sed 's/ $//')"

e2e_finish
