#!/usr/bin/env bash
# Runs a test command with the sanitizers' reports written to files of their own, one per
# process (the test program and every sanitized process it forks or starts), and prints each
# report after the command ends. A report so reaches the test's output even when it was
# written while the program had standard error redirected (tests that capture it), and a
# report fails the test even when it came from a child whose exit status nobody looked at.
set -uo pipefail
reports=$(mktemp -d "${TMPDIR:-/tmp}/sanitizer-reports.XXXXXX") || exit 1
trap 'rm -rf "$reports"' EXIT
# Later options win: the log path is the last, after the test's own options.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$reports/report"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:log_path=$reports/report"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$reports/report"

"$@"
status=$?

shopt -s nullglob
found=("$reports"/report.*)
for file in "${found[@]}"; do
  echo "==== sanitizer report of process ${file##*.} ====" >&2
  cat "$file" >&2
done
if [ "${#found[@]}" -gt 0 ] && [ "$status" -eq 0 ]; then
  echo "==== ${#found[@]} sanitizer report(s): the test fails ====" >&2
  status=1
fi
exit "$status"
