#!/usr/bin/env bash
# lapboard-admin on real files in a temporary directory: each refusal and
# warning, a round trip through the scoreboard, the lock, and the reset.
# Usage: admin_test.sh LAPBOARD-ADMIN LAPBOARD
source "$(dirname "$0")/e2e_lib.sh"
admin=$(realpath "$1") lapboard=$(realpath "$2") admin_test=$(realpath "$0")
e2e_setup
export LAPBOARD_FRONTEND=headless

run_admin() {  # runs lapboard-admin; sets status, out and err
  out=$(faked "$admin" "$@" 2> "$work/err") && status=0 || status=$?
  err=$(cat "$work/err")
}

# Refusals: a clear message with the line, status 2, nothing written.
refusal() {  # WHAT TEAM-FILE-CONTENT EXPECTED-MESSAGE
  rm -f kavrol.dat kavrol.~dt
  printf "$2" > teams.txt
  run_admin new teams.txt
  check "refused: $1" "2 $3 niets geschreven" "$status $(head -n 1 <<<"$err") $(tail -n 1 <<<"$err")"
  check "refused: $1: nothing written" "" "$(ls kavrol.* 2>/dev/null)"
}
refusal "byte 0 as key" 'a,Goed\n\0,Nul\n' 'geweigerd: regel 2: toets byte 0 kan nooit een ronde tellen: byte 0 begint een functietoets'
refusal "Ctrl+C as key" '\003,Drie\n' 'geweigerd: regel 1: toets byte 3 kan nooit een ronde tellen: Ctrl+C beëindigt het programma'
refusal "Enter as key" '\r,Enter\n' 'geweigerd: regel 1: toets byte 13 kan nooit een ronde tellen: Enter en regeleinden kunnen geen toets zijn'
refusal "the correction key" 'key,name\n-,Min\n' 'geweigerd: regel 2: toets "-" kan nooit een ronde tellen: "-" is de correctietoets'
refusal "a key of two characters" 'ab,Twee\n' 'geweigerd: regel 1: de toets moet precies één teken zijn, niet "ab"'
refusal "a key outside code page 437" '€,Euro\n' 'geweigerd: regel 1: toets "€" bestaat niet in code page 437'
refusal "a name with %%" 'a,Honderd %%\n' 'geweigerd: regel 1: de naam bevat "%", het scheidingsteken van kavrol.dat'
refusal "a name letter with no stand-in" 'a,Łódź Ж\n' 'geweigerd: regel 1: het bord kan "Ж" niet tonen; haal het uit de naam'
refusal "a name that is not UTF-8" 'a,Caf\xe9\n' 'geweigerd: regel 1: de naam is geen geldige UTF-8'
refusal "a line without a separator" 'a Rood\n' 'geweigerd: regel 1: verwacht een toets, een scheidingsteken (tab, komma of puntkomma) en een naam'
thirty_one=""
for i in $(seq 31); do thirty_one+="x,Team $i\n"; done
refusal "31 teams" "$thirty_one" 'geweigerd: regel 31: meer dan 30 teams'

# Dutch Excel's CSV: a byte order mark, semicolons, CR LF, a Dutch header, and
# a letter the board lacks, written as the nearest one with a warning.
rm -f kavrol.*
printf '\xef\xbb\xbftoets;teamnaam\r\na;Zwemclub \xc3\x88ve & Zo\xc3\xab\r\nb;"Rood; Wit"\r\n' > teams.txt
run_admin new teams.txt
check "a Dutch Excel list: written, the changed letter named" \
  '0 waarschuwing: regel 2: het bord kan niet elke letter tonen: È → E; de naam wordt "Zwemclub Eve & Zoë"' "$status $(head -n 1 <<<"$err")"
check "a Dutch Excel list: the names on the board" $'a%Zwemclub Eve & Zoë%0%99999%0%0%\nb%Rood; Wit%0%99999%0%0%' \
  "$(sed -n '2,3p' kavrol.dat | iconv -f IBM437 -t UTF-8)"
check "export csv --excel: a byte order mark, semicolons and CR LF" \
  "ef bb bf 70 6c 61 61 74 73 3b|1;Zwemclub Eve & Zoë;0;;;"$'\r' \
  "$(faked "$admin" export csv --excel | head -c 10 | od -An -tx1 | sed 's/^ //')|$(faked "$admin" export csv --excel | sed -n 2p)"
check "export html --excel is refused" "2" "$(faked "$admin" export html --excel > /dev/null 2>&1; echo $?)"
rm -f kavrol.*

printf 'a,Rood\n' > teams.txt
printf 'keep me\n' > kavrol.dat
run_admin new teams.txt
check "refused: an existing kavrol.dat" "2 keep me" "$status $(cat kavrol.dat)"
run_admin new teams.txt --force
check "--force replaces it and keeps the old race as an archive" \
  $'0 oude race bewaard als kavrol-20261220-1000.dat\nkavrol.dat geschreven: 1 team, race nog niet gestart keep me' \
  "$status $out $(cat kavrol-20261220-1000.dat)"
check "the prepared file" $'0%\na%Rood%0%99999%0%0%' "$(cat kavrol.dat)"
run_admin new teams.txt --force
check "--force refuses when this minute's archive exists" "2 keep me 0%" \
  "$status $(cat kavrol-20261220-1000.dat) $(head -n 1 kavrol.dat)"
rm -f kavrol-*

# new holds the directory's lock from before it reads the team list until the
# race is written: a scoreboard started meanwhile is refused, and never loads
# the race that is being replaced.
printf 'keep me\n' > kavrol.dat
mkfifo teams.fifo
faked_background "$admin" new teams.fifo --force > new.out 2> new.err &
preparing=$!
refused=""
for _ in $(seq 100); do  # until new has taken the lock (it then waits for the list)
  faked "$lapboard" < /dev/null > /dev/null 2>&1 && board=0 || board=$?
  [ "$board" = 63 ] && { refused=yes; break; }
  sleep 0.05
done
check "a scoreboard started while new prepares is refused" "yes" "$refused"
printf 'a,Rood\nb,Blauw\n' > teams.fifo
wait "$preparing" && status=0 || status=$?
check "new finishes after the scoreboard was refused" \
  $'0 oude race bewaard als kavrol-20261220-1000.dat\nkavrol.dat geschreven: 2 teams, race nog niet gestart keep me' \
  "$status $(cat new.out) $(cat kavrol-20261220-1000.dat)"
rm -f kavrol-* teams.fifo

# Warnings: written all the same; with --strict the status is 1.
rm -f kavrol.*
printf 'key\tname\na\tDe Snelle Hazen\nb\t"Rood, Wit & Blauw"\nA\tGrote A\nb\tOok B\nc\tEenentwintig tekens!!\nd\tZesentwintig tekens lang!!\ne\tCafé Zürich\n' > teams.txt
run_admin new teams.txt --strict
check "warnings with --strict: status 1, file written" "1 kavrol.dat geschreven: 7 teams, race nog niet gestart" "$status $out"
check "the warnings" \
'waarschuwing: regel 4: toets "A" verschilt alleen in hoofdletter van "a" (regel 2)
waarschuwing: regel 5: toets "b" hoort ook bij regel 3: beide teams krijgen de ronde
waarschuwing: regel 6: naam van 21 tekens verschuift op papier de kolommen
waarschuwing: regel 7: naam van 26 tekens: het bord toont er 24, "Zesentwintig tekens lang"; op papier verschuiven de kolommen
waarschuwing: --start: niet gegeven: de race begint zodra het scorebord voor het eerst opent, ook als proef; geef --start UU:MM [--date JJJJ-MM-DD]' "$err"
check "names in code page 437, a quoted name as it stands" \
  $'b%"Rood, Wit & Blauw"%0%99999%0%0%\ne%Caf\x82 Z\x81rich%0%99999%0%0%' "$(sed -n '3p;8p' kavrol.dat)"
run_admin check
check "check: the same warnings, status 0 without --strict" "0 4" "$status $(grep -c waarschuwing <<<"$err")"
check "check: the summary" $'teams: 7\nstarttijd: 0 (de race begint bij de eerste start van het scorebord)\nstatus: nog niet gestart' "$out"

# check refuses what the scoreboard refuses, and keys that can never count.
printf '0%%\na%%R%%1x%%0%%0%%0%%\n' > kavrol.dat
run_admin check
check "check: a file the scoreboard refuses" \
  "2 geweigerd: kavrol.dat regel 2: ronden is geen getal (de scorebord-status zou 61 zijn)" "$status $err"
printf '0%%\n-%%Min%%0%%99999%%0%%0%%\n' > kavrol.dat
run_admin check
check "check: a team on the correction key" \
  '2 geweigerd: team 1 (Min): toets "-" kan nooit een ronde tellen: "-" is de correctietoets' "$status $(head -n 1 <<<"$err")"

# new tells what it read in the order of the list: a warning of the
# reading (a letter the board lacks) and one of the checks (a key in the
# other case) come by their lines, the categories are counted, and a name
# too long for the board is shown as the board will show it.
rm -f kavrol.*
printf 'toets;naam;categorie\na;Studentenroeivereniging S097 110s558g446;Heren\nA;Hoofdletter;Dames\nb;\xc3\x88\xc3\xa9n;Heren\nc;Gemengd Een;Gemengd\nd;Heren Twee;Heren\ne;Los\n' > teams.txt
run_admin new teams.txt --start 12:00
check "new: the teams, the start, then the categories in the list's order" \
  $'0 kavrol.dat geschreven: 6 teams, geplande start 20-12-2026 12:00:00\n3 categorieën: Heren (3), Dames (1), Gemengd (1); zonder categorie: 1' \
  "$status $out"
check "new: the warnings in the order of the list's lines" \
'waarschuwing: regel 2: naam van 40 tekens: het bord toont er 24, "Studentenroeivereniging "; op papier verschuiven de kolommen
waarschuwing: regel 3: toets "A" verschilt alleen in hoofdletter van "a" (regel 2)
waarschuwing: regel 4: het bord kan niet elke letter tonen: È → E; de naam wordt "Eén"' "$err"
rm -f kavrol.*

# A round trip: new, the scoreboard counts a lap, export.
rm -f kavrol.*
printf 'a,De Snelle Hazen\nb,Blue Team\nc,Rood & <Wit>\n' > teams.txt
run_admin new teams.txt
set_time 10:00:00
printf 'z' | faked "$lapboard"
set_time 10:10:00
printf 'a' | faked "$lapboard"
set_time 10:20:00
printf 'ab' | faked "$lapboard"
run_admin check
check "check: a running race" "status: bezig, 00:20:00 verstreken" "$(tail -n 1 <<<"$out")"
run_admin export csv
check "export csv: places in the board's order, times as m:ss" \
'plaats,naam,ronden,snelste,traagste,gemiddeld
1,De Snelle Hazen,2,10:00,10:00,10:00
2,Blue Team,1,20:00,20:00,20:00
3,Rood & <Wit>,0,,,' "$out"
run_admin export html stand.html
check "export html: a file, names escaped (the standings, the laps per hour)" "0 2" "$status $(grep -c '<td class="naam">Rood &amp; &lt;Wit&gt;</td>' stand.html)"
check "export html: times as minutes" "1" "$(grep -c '<td>20:00</td><td>20:00</td><td>20:00</td>' stand.html)"
check "export html: the standings, read by an HTML parser" \
'1|De Snelle Hazen|2|10:00|10:00|10:00
2|Blue Team|1|20:00|20:00|20:00
3|Rood & <Wit>|0|||' "$(python3 - stand.html <<'PY'
import sys
from html.parser import HTMLParser
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None; self.body = False; self.standings = False
    def handle_starttag(self, tag, attrs):
        if tag == "table": self.standings = ("class", "stand") in attrs
        if tag == "tbody" and self.standings: self.body = True
        if self.body and tag == "tr": self.rows.append([])
        if self.body and tag == "td": self.cell = ""
    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None: self.rows[-1].append(self.cell); self.cell = None
        if tag == "tbody": self.body = False
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
parser = Rows()
parser.feed(open(sys.argv[1], encoding="utf-8").read())
print("\n".join("|".join(row) for row in parser.rows))
PY
)"

# An export never lands on a file of the race, and a failed write says so.
race=$(cat kavrol.dat) listing=$(ls)
for target in kavrol.dat ./kavrol.dat kavrol.~dt kavrol.~nw kavrol.log ../race/kavrol.dat kavrol-20261220-1000.dat; do
  run_admin export csv "$target"
  check "export csv $target is refused" "2 1" "$status $(grep -c 'een bestand van de race' <<<"$err")"
done
ln -s kavrol.dat stand.csv
run_admin export csv stand.csv
check "export through a link to kavrol.dat is refused" \
  "2 geweigerd: stand.csv: leidt naar $work/race/kavrol.dat, een bestand van de race; kies een andere naam" "$status $err"
check "the race is untouched by refused exports" "$race" "$(cat kavrol.dat)"
check "refused exports leave no file" "$listing" "$(ls | grep -v '^stand.csv$')"
rm stand.csv
out=$(faked "$admin" export html 2> "$work/err" > /dev/full) && status=0 || status=$?
check "export html > /dev/full fails with status 2" \
  "2 geweigerd: de export kan niet naar standaarduitvoer geschreven worden" "$status $(cat "$work/err")"
run_admin export csv /dev/full
check "export csv /dev/full is refused: not a regular file" "2" "$status"

# A planned start: refused when it cannot be meant, recorded in the journal,
# shown by check, counted down and started by the scoreboard.
mkdir planned && pushd planned > /dev/null
printf 'a,Rood\nb,Blauw\n' > teams.txt
for bad in "25:00 is geen tijd" "10:00 is vandaag al voorbij" "00:00:00 betekent" "12:00 --date 2026-02-30 is geen datum"; do
  read -r value rest <<<"$bad"
  run_admin new teams.txt --start $value $(grep -o -- '--date [^ ]*' <<<"$rest" || true)
  check "new --start $value is refused" "2 yes" "$status $(grep -q -- "${rest#--date * }" <<<"$err" && echo yes)"
done
skipped=$(faked env TZ=Europe/Amsterdam "$admin" new teams.txt --start 02:30 --date 2027-03-28 2>&1) && status=0 || status=$?
check "a start that summer time skips is refused" \
  $'2 geweigerd: --start: 02:30 bestaat niet op die dag (zomertijd)\nniets geschreven' "$status $skipped"
check "refused starts write nothing" "teams.txt" "$(ls)"
run_admin new teams.txt --start 12:00
check "new --start: a planned start" "0 kavrol.dat geschreven: 2 teams, geplande start 20-12-2026 12:00:00" "$status $out"
check "new --start: line 1 holds the time of day" "43200%" "$(head -n 1 kavrol.dat)"
check "new --start: the journal holds the start" "1" "$(grep -c $'\tstart\t--\t43200\t2026-12-20T12:00:00.000Z' kavrol.log)"
run_admin check
check "check: the planned start, its date and how long until it" \
  $'teams: 2\nstarttijd: 12:00:00 (20-12-2026 12:00:00)\nstatus: nog niet gestart (begint over 01:40:00)' "$out"
set_time 11:59:00
printf 'a' | faked "$lapboard" > /dev/null
check "a key before the planned start counts no lap" "a%Rood%0%99999%0%0%" "$(sed -n 2p kavrol.dat)"
set_time 12:10:00
printf 'a' | faked "$lapboard" > /dev/null
check "the race starts at the planned start" "a%Rood%1%600%600%600%" "$(sed -n 2p kavrol.dat)"
run_admin new teams.txt --start 08:00 --date 2026-12-21 --force
check "new --start --date: a start on another day" \
  "0 kavrol.dat geschreven: 2 teams, geplande start 21-12-2026 08:00:00" "$status $(tail -n 1 <<<"$out")"
check "new --force archives the journal with the race" "1 1" \
  "$(grep -c $'\tstart\t--\t43200\t' kavrol-20261220-1210.log) $(grep -c $'\tstart\t' kavrol.log)"
rm -f kavrol-20261220-1210.*
run_admin new teams.txt --start 19:00 --date 2026-06-20
check "new --date half a year back: refused, asking for --force" \
  $'2 geweigerd: --date: 20-06-2026 19:00:00 ligt 182 dagen in het verleden; klopt de datum? Met --force wordt het toch geschreven\nniets geschreven' \
  "$status $err"
run_admin new teams.txt --start 19:00 --date 2026-06-20 --force
check "new --date in the past with --force: written, with a warning" \
  "0 waarschuwing: --date: 20-06-2026 19:00:00 ligt 182 dagen in het verleden" "$status $err"
rm -f kavrol-20261220-1210.*
run_admin new teams.txt --start 08:00 --date 2026-12-21 --force
set_time 12:11:00
run_admin reset
check "reset archives the journal and starts the new race's with its table" "0 1 1 0" \
  "$status $(grep -c $'\t28800\t2026-12-21T08:00:00.000Z' kavrol-20261220-1211.log) $(grep -c $'\ttable\t--\t2\t0\tnew$' kavrol.log) $(grep -c $'\tstart\t' kavrol.log)"
popd > /dev/null
set_time 10:20:00

# The lock: a second scoreboard is refused, and so are new and reset.
mkfifo keys
faked_background "$lapboard" < keys > /dev/null &
first=$!
exec 3> keys
sleep 1
second=$(faked "$lapboard" < /dev/null) && status=0 || status=$?
check "a second scoreboard in the same directory is refused" "63 lapboard draait al in deze map" "$status $second"
run_admin reset
check "reset is refused while a scoreboard runs" "2 geweigerd: reset: een scorebord draait in deze map; stop het eerst" "$status $err"
run_admin new teams.txt --force
check "new --force is refused while a scoreboard runs" "2" "$status"
run_admin check
check "check is allowed while a scoreboard runs" "0" "$status"
exec 3>&-
wait "$first" || true

# The reset keeps the finished race and starts a new one.
before=$(cat kavrol.dat)
set_time 22:15:30
run_admin reset
check "reset: status and message" "0 oude race bewaard als kavrol-20261220-2215.dat; nieuwe race met 3 teams, nog niet gestart" "$status $out"
check "reset without --start warns as new does" "waarschuwing: --start: niet gegeven: de race begint zodra het scorebord voor het eerst opent, ook als proef; geef --start UU:MM [--date JJJJ-MM-DD]" "$err"
check "reset: the archive holds the finished race" "$before" "$(cat kavrol-20261220-2215.dat)"
check "reset: the new race" $'0%\na%De Snelle Hazen%0%99999%0%0%\nb%Blue Team%0%99999%0%0%\nc%Rood & <Wit>%0%99999%0%0%' "$(cat kavrol.dat)"
run_admin reset
check "a second reset in the same minute is refused" "2" "$status"
# reset plans a start as new does: --start and --date, refused as new refuses them.
set_time 22:16:30
run_admin reset --date 2026-12-21
check "reset --date without --start is refused" "2 geweigerd: --date: hoort bij --start" "$status $err"
run_admin reset --start 21:00
check "reset --start in the past is refused, nothing written" \
  $'2 geweigerd: --start: 21:00 is vandaag al voorbij; geef met --date JJJJ-MM-DD de dag\nniets geschreven 0' \
  "$status $err $(ls kavrol-20261220-2216.* 2>/dev/null | wc -l)"
run_admin reset --start 19:00 --date 2026-12-21
check "reset --start --date: the new race's planned start" \
  "0 oude race bewaard als kavrol-20261220-2216.dat; nieuwe race met 3 teams, geplande start 21-12-2026 19:00:00|" "$status $out|$err"
check "reset --start: line 1 and the journal's start" "68400% 1" \
  "$(head -n 1 kavrol.dat) $(grep -c $'\tstart\t--\t68400\t2026-12-21T19:00:00.000Z' kavrol.log)"
run_admin check
check "check: the reset's planned start" "status: nog niet gestart (begint over 20:43:30)" "$(tail -n 1 <<<"$out")"
for refused in "check --start 19:00|geweigerd: --force, --start en --date horen alleen bij new en reset" \
               "reset --name Nacht|geweigerd: --name hoort alleen bij new" \
               "check --category dames|geweigerd: --category: hoort alleen bij jury team"; do
  IFS='|' read -r command message <<<"$refused"
  # shellcheck disable=SC2086
  run_admin $command
  check "$command is refused" "2 $message" "$status $err"
done

# The scoreboard's own journal: a guard refusal and a correction, listed by
# laps and vouched for by verify.
mkdir counted && pushd counted > /dev/null
printf 'a,Rood\nb,Blauw\n' > teams.txt
set_time 10:20:00
run_admin new teams.txt --start 10:30
for step in "10:40:00 a" "10:40:05 a" "10:45:00 b" "10:50:00 -a" "10:55:00 a"; do
  read -r at keys <<<"$step"
  set_time "$at"
  printf '%s' "$keys" | faked "$lapboard" > /dev/null
done
run_admin laps a
check "laps a: each lap, the guard refusal and the correction at its place" \
'toets "a": Rood, 1 ronde in kavrol.dat
  gedrukt      10:40:00  0:10:00  telt niet meer
  geweigerd    10:40:05  0:10:05  5 s na de vorige ronde, niet geteld
  correctie    10:50:00  0:20:00  ronde op 0:10:00 geschrapt (10:00)
  ronde     1  10:55:00  0:25:00  25:00
  1 ronde geteld in het logboek' "$out"
run_admin verify
check "verify: the scoreboard's file is what its journal gives" "0" "$status"
popd > /dev/null

# A finished race with its journal: verify, a planted difference, the
# repair, the lap listing and the laps export, through the real program.
mkdir finished && pushd finished > /dev/null
python3 "$(dirname "$admin_test")/admin_race_fixture.py" . 3 1
run_admin verify
check "verify: equal" "0 gelijk: kavrol.dat is de stand die het logboek geeft (3 teams)" "$status $out"
sed -i '2s/%9%/%10%/' kavrol.dat
run_admin verify
check "verify: a planted difference, status 3" \
  "3 waarschuwing: team 1 (De Snelle Hazen): ronden: kavrol.dat 10, volgens het logboek 9" "$status $(head -n 1 <<<"$err")"
set_time 13:00:00
run_admin verify --repair
# The planted change is a hand edit: the repair records it, never reverts it.
check "verify --repair: the edit taken over, the old file kept" "0 10 10" \
  "$status $(sed -n '2p' kavrol.dat | cut -d% -f3) $(sed -n '2p' kavrol-20261220-1300.dat | cut -d% -f3)"
run_admin verify
check "verify after the repair: equal" "0" "$status"
run_admin laps b
check "laps b: the heading, the first lap and the count" \
  $'toets "b": Blue Team, 9 ronden in kavrol.dat\n  ronde     1  19:06:45  0:06:45  6:45\n  9 ronden geteld in het logboek' \
  "$(sed -n '1p;2p;$p' <<<"$out")"
run_admin laps z
check "laps of a key no team has is refused" "2 geweigerd: z: geen team heeft deze toets" "$status $err"
printf 'not a journal line\n' >> kavrol.log
run_admin export laps laps.csv
# The repair above took team 1's edit over: its 9 laps from before it count no more.
check "export laps: a bad line reported and skipped, every counted lap written" \
  "0 waarschuwing: kavrol.log regel 37: onleesbaar, overgeslagen 17 toets,naam,ronde,tijdstip,racetijd,rondetijd" \
  "$status $err $(($(wc -l < laps.csv) - 1)) $(head -n 1 laps.csv)"
rm kavrol.log
run_admin verify
check "verify without a journal: not verifiable" \
  "2 geweigerd: niet verifieerbaar: deze race heeft geen logboek (kavrol.log)" "$status $err"
popd > /dev/null

# A FIFO of the journal's name hangs nothing: the scoreboard counts on and
# saves, and the commands that read the journal refuse it.
mkdir "$work/fifolog"; pushd "$work/fifolog" > /dev/null
printf '0%%\na%%Rood%%0%%99999%%0%%0%%\n' > kavrol.dat
mkfifo kavrol.log
printf 'a' | faked timeout 10 "$lapboard" > /dev/null && status=0 || status=$?
check "a FIFO as kavrol.log: the scoreboard runs to the end of its input" 0 "$status"
check "a FIFO as kavrol.log: the key was saved" 1 "$(grep -c '^[1-9][0-9]*%$' kavrol.dat)"
for command in laps verify "export laps"; do
  out=$(faked timeout 10 "$admin" $command 2>&1) && status=0 || status=$?
  check "a FIFO as kavrol.log: $command refuses it" "2 geweigerd: kavrol.log: kan niet gelezen worden" "$status $(head -n 1 <<<"$out")"
done
popd > /dev/null

# Categories and the race's name: kept in the journal, through the board,
# the exports and a reset.
mkdir categories && pushd categories > /dev/null
printf 'toets;naam;categorie\na;Rood;dames\nb;Blauw;heren\nc;Groen;dames\n' > teams.csv
set_time 10:20:00
run_admin new teams.csv --start 10:30 --name "12 uur van Zeist 2027"
check "new --name: written" "0" "$status"
check "the journal holds the name and the categories" "1 2 1" \
  "$(grep -c $'\ttable\t--\t3\t37800\tnew\t12%20uur%20van%20Zeist%202027$' kavrol.log) $(grep -c $'\tdames$' kavrol.log) $(grep -c $'\theren$' kavrol.log)"
for step in "10:40:00 c" "10:41:00 b" "10:45:00 a" "10:52:00 c"; do
  read -r at keys <<<"$step"
  set_time "$at"
  printf '%s' "$keys" | faked "$lapboard" > /dev/null
done
run_admin check
check "check names the race" "race: 12 uur van Zeist 2027" "$(head -n 1 <<<"$out")"
run_admin export csv
check "export csv: a place within each category" \
  $'plaats,naam,categorie,plaats in categorie,ronden,snelste,traagste,gemiddeld\n1,Groen,dames,1,2,10:00,12:00,11:00\n2,Blauw,heren,1,1,11:00,11:00,11:00\n3,Rood,dames,2,1,15:00,15:00,15:00' "$out"
run_admin export html stand.html
check "export html: the race's name as the title, a table a category" "1 2" \
  "$(grep -c '<title>12 uur van Zeist 2027 ' stand.html) $(grep -c '<table class="categorie">' stand.html)"
set_time 12:00:00
run_admin reset
check "reset keeps the categories and the name" "1 2" \
  "$(grep -c $'\ttable\t--\t3\t0\tnew\t12%20uur' kavrol.log) $(grep -c $'\tdames$' kavrol.log)"
popd > /dev/null

run_admin --help
check "--help" "0" "$status"
run_admin export --help
check "--help for a command" "0 lapboard-admin export csv|html|laps|hours|start [--excel] [BESTAND] | site MAP [--strict]" "$status $(head -n 1 <<<"$out")"
run_admin frobnicate
check "an unknown command" "2" "$status"
run_admin --version
check "--version" "0 yes" "$status $(grep -qxE 'lapboard-admin [0-9]+\.[0-9]+\.[0-9]+' <<<"$out" && echo yes)"

e2e_finish
