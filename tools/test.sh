#!/usr/bin/env bash
# Installs what the tests need, builds everything, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
tools/install-packages.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs=$(nproc)

# The layering rule: only platform/ may include an OS, SDL, ncurses or libpng header.
tools/check-layering.sh

# The fuzz targets need clang's libFuzzer and sanitizers: a build of their own.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DLAPBOARD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null

cmake -S . -B build -DLAPBOARD_FUZZ_DIR="$PWD/build-fuzz" >/dev/null
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs"
cd ..

# The tests that write a dated race or run a program on the real clock, again
# a year ahead, the night summer time ends and on 29 February.
tools/shifted-clock-tests.sh build -L dated -j "$jobs"
