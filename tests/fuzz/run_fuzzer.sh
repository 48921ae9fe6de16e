#!/usr/bin/env bash
# Runs one libFuzzer target for HARROWDECK_FUZZ_SECONDS (default 20) from an empty corpus; a
# finding fails the test and shows the end of the fuzzer's log (the input is left in the
# working directory as crash-*/leak-*/timeout-*).
set -euo pipefail
fuzzer=$1
seconds=${HARROWDECK_FUZZ_SECONDS:-20}
corpus=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$corpus" "$log"' EXIT
if ! "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 "$corpus" 2>"$log"; then
  tail -50 "$log"
  exit 1
fi
