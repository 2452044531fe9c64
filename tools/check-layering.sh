#!/usr/bin/env bash
# Fails when code outside platform/ includes an operating-system, SDL, ncurses
# or libpng header: the program above platform/ speaks only standard C++.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|signal|termios|dirent|poll|pthread|spawn|dlfcn|iconv|png|curses|ncurses|zlib|time|sys/[^>]*|SDL[^>]*|X11/[^>]*|linux/[^>]*|ctime|csignal)\.?h?>'
hits=$(grep -rnE "$pattern" --include='*.cpp' --include='*.h' race display report app web tools tests bench 2>/dev/null || true)
if [ -n "$hits" ]; then
  echo "Only platform/ may include these headers:"
  echo "$hits"
  exit 1
fi
# lapboard-web sees only race/ and platform/ (and itself): nothing that runs the race's screen or keys.
web_hits=$(grep -rnE '#[[:space:]]*include[[:space:]]*"(app|display|report|admin|tools)/' web 2>/dev/null || true)
if [ -n "$web_hits" ]; then
  echo "web/ may include only race/ and platform/:"
  echo "$web_hits"
  exit 1
fi
echo "layering: only platform/ includes system headers"
