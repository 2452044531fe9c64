#!/usr/bin/env bash
# Runs a libFuzzer binary over a copy of its seed corpus for a number of seconds.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$seeds" "$work/corpus"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=5 -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 15
