#!/usr/bin/env bash
# The Debian package as an organiser gets it: built with CPack, checked by
# lintian, extracted into a temporary root (never installed here), and run
# from there: every command's --help, the version, the manual pages through
# man and groff with warnings on, the desktop entry and its icons, and a
# headless race prepared with the installed lapboard-admin.
# Usage: package_test.sh BUILD-DIR SOURCE-DIR VERSION COMMAND...
source "$(dirname "$0")/e2e_lib.sh"
build=$(realpath "$1") source_dir=$(realpath "$2") version=$3
shift 3
commands=("$@")
e2e_setup
for tool in cpack lintian dpkg-deb man groff desktop-file-validate file; do
  command -v "$tool" > /dev/null || { echo "FAILED: $tool is missing (tools/packages.sh lists it)"; exit 1; }
done

# The package, built outside the build tree.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
check "the package's file name carries the version" "lapboard_${version}_amd64.deb" "$(basename "$deb")"
check "the package's version is the project's" "$version" "$(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
check "the dependencies come from the binaries" "yes" \
  "$(grep -q 'libsdl2' <<<"$depends" && grep -q 'libc6' <<<"$depends" && echo yes || echo "no: $depends")"
check "the libraries loaded by name are dependencies too" "yes" \
  "$(grep -q 'libcurl4' <<<"$depends" && grep -q 'libmicrohttpd12' <<<"$depends" && echo yes || echo "no: $depends")"

lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
check "lintian reports no errors" 0 "$lintian_status"

root=$work/root
dpkg-deb -x "$deb" "$root"
check "nothing installed refers to the build or source tree" "" \
  "$(grep -rlF -e "$build" -e "$source_dir" "$root" || true)"
missing=$(ldd "$root"/usr/bin/* | grep 'not found' || true)
check "every library the programs need is found" "" "$missing"

for command in "${commands[@]}"; do
  program=$root/usr/bin/$command
  help=$("$program" --help 2>&1) && status=0 || status=$?
  check "$command --help: status 0 and a text naming the command" "0 yes" \
    "$status $(grep -q "$command" <<<"$help" && echo yes || echo no)"
  check "$command(1) is installed" "yes" "$([ -e "$root/usr/share/man/man1/$command.1.gz" ] && echo yes || echo no)"
done
# The command line: answers and refusals, none of which looks at the directory.
mkdir "$work/empty"
cd "$work/empty"
while IFS='|' read -r arguments expected_status expected_lines; do
  # shellcheck disable=SC2086
  "$root/usr/bin/lapboard" $arguments > "$work/out" 2> "$work/err" && status=0 || status=$?
  check "lapboard $arguments: status $expected_status, $expected_lines line(s) on standard error" \
    "$expected_status $expected_lines" "$status $(wc -l < "$work/err")"
done <<'CASES'
--help|0|0
-h|0|0
--version|0|0
--help --version|0|0
--frontend=window|2|1
--help --bogus|2|1
race-directory|2|1
CASES
check "the command line leaves the directory as it was" "" "$(ls -A)"
check "an unknown option is named in its message" 'lapboard: onbekende optie "--bogus"; zie lapboard --help' \
  "$("$root/usr/bin/lapboard" --bogus 2>&1)"
cd "$work/race"

# Every command prints its name and the project's version.
for command in "${commands[@]}"; do
  check "$command --version prints the project's version" "$command $version" "$("$root/usr/bin/$command" --version)"
done
for page in "$root"/usr/share/man/man*/*.gz; do
  name=$(basename "$page" .gz)
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)
  check "man -l renders $name without warnings" "" "$warnings"
  warnings=$(zcat "$page" | groff -k -ww -t -man -Tutf8 -z 2>&1)
  check "groff -ww renders $name without warnings" "" "$warnings"
done
check "kavrol.dat(5) is installed" "yes" "$([ -e "$root/usr/share/man/man5/kavrol.dat.5.gz" ] && echo yes || echo no)"

desktop=$root/usr/share/applications/lapboard.desktop
check "the desktop entry is valid" "" "$(desktop-file-validate "$desktop" 2>&1)"
check "the desktop entry starts lapboard through the race folder's script, with its icon" \
  "Exec=/usr/libexec/lapboard/lapboard-menu Icon=lapboard" \
  "$(grep -E '^(Exec|Icon)=' "$desktop" | tr '\n' ' ' | sed 's/ $//')"

# The menu's script: ~/lapboard made with its LEESMIJ.txt, the board started
# there (the installed paths moved into the temporary root).
menu=$root/usr/libexec/lapboard/lapboard-menu
check "the menu's script is installed executable" "yes" "$([ -x "$menu" ] && echo yes || echo no)"
sed "s#/usr/bin/lapboard#$root/usr/bin/lapboard#" "$menu" > "$work/menu.sh"
mkdir "$work/home"
HOME=$work/home LAPBOARD_FRONTEND=headless sh "$work/menu.sh" < /dev/null > "$work/menu.out" 2>&1 && status=0 || status=$?
check "from the menu without a race: the refusal, in ~/lapboard" "56 Couldnt open kavrol.dat file LEESMIJ.txt" \
  "$status $(head -n 1 "$work/menu.out") $(ls "$work/home/lapboard")"
check "the folder's LEESMIJ.txt says how to prepare a race there" "1" \
  "$(grep -c 'lapboard-admin new teams.csv --start 19:00' "$work/home/lapboard/LEESMIJ.txt")"
check "LEESMIJ.txt points at the installed guide" "1" \
  "$(grep -c '^/usr/share/doc/lapboard/docs/handleiding.md$' "$work/home/lapboard/LEESMIJ.txt")"
printf 'Eigen tekst\n' > "$work/home/lapboard/LEESMIJ.txt"
cp "$source_dir/tools/demo/kavrol.dat" "$work/home/lapboard/"
HOME=$work/home LAPBOARD_FRONTEND=headless sh "$work/menu.sh" < /dev/null > /dev/null 2>&1 && status=0 || status=$?
check "from the menu with a race there: the board runs on it, and LEESMIJ.txt is left alone" "0 Eigen tekst" \
  "$status $(cat "$work/home/lapboard/LEESMIJ.txt")"
for size in 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/lapboard.png
  check "the ${size}-pixel icon is a ${size} x ${size} PNG" "PNG image data, $size x $size" \
    "$(file -b "$icon" | cut -d, -f1-2)"
done

# The installed way: prepare a race with lapboard-admin, then run lapboard.
export LAPBOARD_FRONTEND=headless
printf 'key,name\na,Rood\nb,Blauw\n' > teams.csv
faked "$root/usr/bin/lapboard-admin" new teams.csv > /dev/null 2>&1 && status=0 || status=$?
check "the installed lapboard-admin prepares a race" "0" "$status"
sed -i '1s/.*/72000%/' kavrol.dat  # the start planned at 20:00:00
set_time 20:07:31
mkfifo keys
faked_background "$root/usr/bin/lapboard" < keys > output.txt 2>&1 &
program=$!
exec 3> keys
before=$(cat kavrol.dat)
printf 'a' >&3
wait_for_change kavrol.dat "$before" || echo "FAILED: no save after the key a"
set_time 20:08:02
before=$(cat kavrol.dat)
printf 'b' >&3
wait_for_change kavrol.dat "$before" || echo "FAILED: no save after the key b"
exec 3>&-
wait "$program" && status=0 || status=$?
check "the installed lapboard ends at the end of its input" 0 "$status"
check "the installed lapboard counted both laps" \
  $'72000%\na%Rood%1%451%451%451%\nb%Blauw%1%482%482%482%' "$(cat kavrol.dat)"

# The demo race installed under share/ loads as it is.
cp -r "$root/usr/share/lapboard/demo-race" "$work/demo"
cd "$work/demo"
faked "$root/usr/bin/lapboard-admin" check > "$work/check.txt" 2>&1 && status=0 || status=$?
check "the installed demo race passes lapboard-admin check" 0 "$status"
check "the installed demo race is the repository's" "" "$(cmp kavrol.dat "$source_dir/tools/demo/kavrol.dat")"
e2e_finish
