#!/usr/bin/env bash
# The real program through the headless front end: keys on standard input,
# the time of day set by libfaketime, the board read back from "kavrol.png".
# Usage: e2e_headless.sh LAPBOARD READBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") readboard=$(realpath "$2")
e2e_setup
export LAPBOARD_FRONTEND=headless

prepared=$'0%\na%Red Runners%0%99999%0%0%\nb%Blue Team%0%99999%0%0%'
printf '%s\n' "$prepared" > kavrol.dat

# The race example: a first load at 10:00:12, then five laps.
mkfifo keys
faked_background "$lapboard" < keys > output.txt &
program=$!
exec 3> keys
sleep 1.5  # start-up: the register load's fixed waits
check "the load writes nothing" "$prepared" "$(cat kavrol.dat)"
press() {  # press TIME KEY: at that time of day, one key
  set_time "$1"
  sleep 0.1
  local before
  before=$(cat kavrol.dat)
  printf '%s' "$2" >&3
  wait_for_change kavrol.dat "$before" || echo "no save after $2 at $1"
}
press 10:10:24 b
press 10:11:07 a
press 10:21:31 b
press 10:22:49 a
previous=$(cat kavrol.dat)
press 10:33:12 b
check "the standings after five laps, byte for byte" \
  $'36012%\nb%Blue Team%3%612%701%1980%\na%Red Runners%2%655%702%1357%' "$(cat kavrol.dat)"
check "the backup holds the version before the last key" "$previous" "$(cat kavrol.~dt)"
check "no temporary file is left" "kavrol.dat kavrol.log kavrol.~dt keys output.txt" "$(ls | sort | tr '\n' ' ' | sed 's/ $//')"

sleep 1  # every roll has ended
kill -USR1 "$program"
wait_for_file kavrol.png
sleep 0.2
board=$("$readboard" kavrol.png)
check "the board read back from kavrol.png" \
"                         ### min max gem
Blue Team                003 612 701 660
Red Runners              002 655 702 678
                                        
                                        
                                        
                                        
                                        
                                        
                                        
                                        
 00:33'00\"                     11:27'00\"" "$(head -n 12 <<<"$board")"
check "the colours of the board" \
".........................ddd.ddd.ddd.ddd
aaaa.aaaa................bbb.bbb.bbb.bbb
aaa.aaaaaaa..............bbb.bbb.bbb.bbb" "$(tail -n 12 <<<"$board" | head -n 3)"

# A correction, a page key in between, and a key several groups share.
set_time 10:40:00
printf -- '-' >&3
printf '\0\x3c' >&3   # F2
printf '\0\x3b' >&3   # F1
before=$(cat kavrol.dat)
printf 'b' >&3
wait_for_change kavrol.dat "$before"
check "'-', F2, F1, b takes Blue Team's last lap back, with its time and mark" \
  $'36012%\nb%Blue Team%2%612%667%1279%\na%Red Runners%2%655%702%1357%' "$(cat kavrol.dat)"

# The end of input ends the program after the pass in hand, with status 0.
exec 3>&-
wait "$program" && status=0 || status=$?
check "the end of input ends the program" 0 "$status"
check "nothing is printed on standard output" "" "$(cat output.txt)"

# A restart goes on where it stood; keys given all at once count in order.
set_time 10:50:00
printf 'abz' | faked "$lapboard" > /dev/null
check "a restart goes on; a and b count in the same pass" \
  $'36012%\na%Red Runners%3%655%1631%2988%\nb%Blue Team%3%612%1709%2988%' "$(cat kavrol.dat)"

# Start-up failures: the message on standard output, the status, and no file touched.
rm kavrol.dat kavrol.~dt kavrol.png kavrol.log
output=$(faked "$lapboard" < /dev/null) && status=0 || status=$?
check "no standings file: status 56" "56 Couldnt open kavrol.dat file" "$status $output"
printf '0%%\na%%Red%%1x%%0%%0%%0%%\n' > kavrol.dat
output=$(faked "$lapboard" < /dev/null) && status=0 || status=$?
check "a malformed file is refused" "61 kavrol.dat regel 2: ronden is geen getal" "$status $output"
check "the refused file is unchanged" $'0%\na%Red%1x%0%0%0%' "$(cat kavrol.dat)"
check "and nothing else is written" "kavrol.dat keys output.txt" "$(ls | sort | tr '\n' ' ' | sed 's/ $//')"

e2e_finish
