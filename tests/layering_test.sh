#!/usr/bin/env bash
# The include rules hold on the real tree, and each rule fails on a planted
# include in a copy of it (and an allowed include passes).
# Usage: layering_test.sh SOURCE-DIRECTORY
set -euo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d /tmp/lapboard-layering.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

checker="$source_dir/tools/check-layering.sh"
if ! output=$("$checker" "$source_dir" 2>&1); then
  echo "FAILED: the tree itself breaks a rule:"; echo "$output"; failures=$((failures + 1))
fi

# FOLDER/FILE, the include line, and whether the checker must refuse it.
cases=(
  'platform/planted.cpp|#include "race/race_state.h"|refused'
  'platform/fake/planted.cpp|#include "display/display.h"|refused'
  'race/planted.cpp|#include "display/display.h"|refused'
  'race/planted.cpp|#include "report/printer_report.h"|refused'
  'race/planted.cpp|#include "platform/platform_files.h"|allowed'
  'race/planted.cpp|#include "stations/messages.h"|refused'
  'stations/planted.cpp|#include "app/main_loop.h"|refused'
  'stations/planted.cpp|#include "display/display.h"|refused'
  'stations/planted.cpp|#include "report/printer_report.h"|refused'
  'stations/planted.cpp|#include "race/race_state.h"|allowed'
  'stations/planted.cpp|#include "platform/station_client.h"|allowed'
  'stations/planted.h|#include <unistd.h>|refused'
  'app/planted.cpp|#include "stations/messages.h"|allowed'
  'display/planted.cpp|#include "stations/messages.h"|refused'
  'report/planted.cpp|#include "stations/messages.h"|refused'
  'admin/planted.cpp|#include "stations/messages.h"|refused'
  'web/planted.cpp|#include "stations/messages.h"|refused'
  'platform/planted.cpp|#include "stations/messages.h"|refused'
  'display/planted.cpp|#include "app/main_loop.h"|refused'
  'report/planted.cpp|#include "tools/planted.h"|refused'
  'display/planted.cpp|#include "race/race_state.h"|allowed'
  'admin/planted.cpp|#include "app/main_loop.h"|refused'
  'admin/planted.cpp|#include "display/display.h"|refused'
  'admin/planted.cpp|#include "web/planted.h"|refused'
  'web/planted.cpp|#include "admin/planted.h"|refused'
  'web/planted.cpp|#include "display/display.h"|refused'
  'web/planted.cpp|#include "race/race_state.h"|allowed'
  'web/planted.cpp|#include "report/printer_report.h"|refused'
  'app/planted.cpp|#include "tests/test_directory.h"|refused'
  'race/planted.h|#  include "tests/test_directory.h"|refused'
  'bench/planted.cpp|#include "tests/test_directory.h"|allowed'
  'display/planted.cpp|#include <unistd.h>|refused'
  'app/planted.cpp|#include <SDL.h>|refused'
)
# One copy of the sources; each case adds its file and takes it away again.
copy="$work/tree"
mkdir -p "$copy/tools"
for folder in platform race stations display report app admin web tools tests bench; do
  [ -d "$source_dir/$folder" ] || continue
  (cd "$source_dir" && find "$folder" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 cp --parents -t "$copy")
done
cp "$checker" "$copy/tools/"
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  mkdir -p "$copy/$(dirname "$file")"
  printf '// planted\n%s\n' "$line" > "$copy/$file"
  if output=$("$copy/tools/check-layering.sh" "$copy" 2>&1); then actual=allowed; else actual=refused; fi
  if [ "$actual" != "$expected" ]; then
    echo "FAILED: $file with $line: expected $expected, was $actual"; echo "$output"
    failures=$((failures + 1))
  elif [ "$actual" == refused ] && ! grep -q "$file" <<<"$output"; then
    echo "FAILED: $file with $line: refused without naming the file"; echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $file with $line: $actual"
  fi
  rm "$copy/$file"
done
echo "$failures failed"
[ "$failures" -eq 0 ]
