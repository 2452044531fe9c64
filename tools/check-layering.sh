#!/usr/bin/env bash
# Fails when an include points the wrong way. Only platform/ may include an
# operating-system, SDL, ncurses or libpng header: the program above it
# speaks only standard C++. And every `#include "..."` points down:
#   platform/ includes only platform/;
#   race/ includes only race/ and platform/;
#   stations/ includes only stations/, race/ and platform/ (app/ includes it);
#   display/ and report/ never include app/, stations/ or tools/;
#   admin/ never includes app/, stations/, display/ or web/;
#   web/ includes only web/, race/ and platform/;
#   nothing includes tests/ except tests/ and bench/.
# Usage: check-layering.sh [ROOT]   (the source tree; this one by default)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
failed=0

pattern='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|signal|termios|dirent|poll|pthread|spawn|dlfcn|iconv|png|curses|ncurses|zlib|time|sys/[^>]*|SDL[^>]*|X11/[^>]*|linux/[^>]*|ctime|csignal)\.?h?>'
folders=()
for f in race stations display report app admin web tools tests bench; do [ -d "$f" ] && folders+=("$f"); done
hits=$(grep -rnE "$pattern" --include='*.cpp' --include='*.h' "${folders[@]}" 2>/dev/null || true)
if [ -n "$hits" ]; then
  echo "Only platform/ may include these headers:"
  echo "$hits"
  failed=1
fi

# Each quoted include against the rule of the including file's folder.
wrong=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.cpp' --include='*.h' \
          platform race stations display report app admin web tools tests bench 2>/dev/null | awk '
  {
    split($0, part, ":"); file = part[1]; line = part[2]
    if (match($0, /"[^"]*"/) == 0) next
    included = substr($0, RSTART + 1, RLENGTH - 2)
    from = file; sub(/\/.*/, "", from)
    top = included; if (index(top, "/") == 0) next  # a header beside the file
    sub(/\/.*/, "", top)
    bad = 0
    if (top == "tests" && from != "tests" && from != "bench") bad = 1
    else if (from == "platform") bad = top != "platform"
    else if (from == "race") bad = top != "race" && top != "platform"
    else if (from == "stations") bad = top != "stations" && top != "race" && top != "platform"
    else if (from == "display" || from == "report") bad = top == "app" || top == "stations" || top == "tools"
    else if (from == "admin") bad = top == "app" || top == "stations" || top == "display" || top == "web"
    else if (from == "web") bad = top != "web" && top != "race" && top != "platform"
    if (bad) printf "%s:%s: %s/ must not include \"%s\"\n", file, line, from, included
  }' || true)
if [ -n "$wrong" ]; then
  echo "Includes that point the wrong way:"
  echo "$wrong"
  failed=1
fi

[ "$failed" -eq 0 ] || exit 1
echo "layering: only platform/ includes system headers; every include points down"
