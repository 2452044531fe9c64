#!/usr/bin/env bash
# The real scoreboard started on a kavrol.dat that a power cut left empty,
# cut short or missing, with the race's journal beside it: the start-up
# writes the file anew as the journal's picture, says so on standard error,
# keeps the backup as it was, and counts on. The same broken file without a
# journal, or a file broken in a way no power cut leaves, is refused as
# before and changes nothing.
# Usage: standings_rebuild_test.sh LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1")
e2e_setup
export LAPBOARD_FRONTEND=headless

# A race of two teams with a lap each and a backup, counted by the board itself.
mkdir "$work/made"
cd "$work/made"
printf '36000%%\na%%Rode Lopers%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' > kavrol.dat
set_time "10:10:00"
printf a | faked "$lapboard" > /dev/null 2>&1
set_time "10:12:00"
printf b | faked "$lapboard" > /dev/null 2>&1
saved=$(cat kavrol.dat)
check "the race as counted" \
  $'36000%\na%Rode Lopers%1%600%600%600%\nb%Blue Team%1%720%720%720%' "$saved"

cases=(
  # what|how the file is broken|journal kept|status|stderr's line
  "an empty file|empty|yes|0|lapboard: kavrol.dat was leeg: opnieuw opgebouwd uit kavrol.log"
  "a file cut short in its last line|cut|yes|0|lapboard: kavrol.dat was afgebroken: opnieuw opgebouwd uit kavrol.log"
  "a file cut short in its first line|cutfirst|yes|0|lapboard: kavrol.dat was afgebroken: opnieuw opgebouwd uit kavrol.log"
  "a missing file|missing|yes|0|lapboard: kavrol.dat ontbrak: opnieuw opgebouwd uit kavrol.log"
  "an empty file without a journal|empty|no|57|kavrol.dat regel 1: het bestand is leeg"
  "a missing file without a journal|missing|no|56|Couldnt open kavrol.dat file"
  "a line short of a field above the cut one|badabove|yes|60|kavrol.dat regel 2: traagste ronde ontbreekt"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what how journal status said <<< "$entry"
  race="$work/race-$how-$journal"
  mkdir "$race"
  cp "$work/made/kavrol.dat" "$work/made/kavrol.~dt" "$race/"
  [ "$journal" = yes ] && cp "$work/made/kavrol.log" "$race/"
  cd "$race"
  case "$how" in
    empty) : > kavrol.dat ;;
    cut) head -c -6 "$work/made/kavrol.dat" > kavrol.dat ;;
    cutfirst) printf '360' > kavrol.dat ;;
    missing) rm kavrol.dat ;;
    badabove) printf '36000%%\na%%Rode Lopers%%1%%600%%\nb%%Blue Te' > kavrol.dat ;;
  esac
  broken=$(cat kavrol.dat 2>/dev/null || echo "<missing>")
  backup=$(cat kavrol.~dt)
  set_time "10:13:00"
  got=0
  faked "$lapboard" < /dev/null > "$work/out" 2> "$work/err" || got=$?
  check "$what: the exit status" "$status" "$got"
  check "$what: what it says" "$said" "$(head -n 1 "$work/err"; head -n 1 "$work/out")"
  check "$what: the backup is as it was" "$backup" "$(cat kavrol.~dt)"
  if [ "$status" -eq 0 ]; then
    check "$what: kavrol.dat is the journal's picture again" "$saved" "$(cat kavrol.dat)"
    set_time "10:23:00"
    printf a | faked "$lapboard" > /dev/null 2>&1
    check "$what: the board counts on" "a%Rode Lopers%2%600%780%1380%" "$(grep '^a' kavrol.dat)"
  else
    check "$what: the file is left as it was" "$broken" "$(cat kavrol.dat 2>/dev/null || echo "<missing>")"
  fi
done
e2e_finish
