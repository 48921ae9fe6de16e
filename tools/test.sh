#!/usr/bin/env bash
# Builds everything and runs all tests in one ctest run, side by side: the unit tests, the
# unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer and (the threaded
# parts) ThreadSanitizer, brief fuzzing, the Windows programs under Wine, and the end-to-end
# tests of the real client, each test class in a network namespace of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/install-deps.sh
jobs=$(nproc)

# Sanitizer builds of the unit tests (no client): their tests join the main tree's run.
# -O1 with line tables only: the sanitizers' advice, reports keep files and lines, and the
# trees build about a third faster than at -O2 -g.
sanitizer_tree() {
  local dir=$1 prefix=$2 flags=$3 tests=$4
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DHARROWDECK_BUILD_CLIENT=OFF \
    -DHARROWDECK_WARNINGS_AS_ERRORS=ON -DHARROWDECK_TEST_PREFIX="$prefix" -DHARROWDECK_UNIT_TESTS="$tests" \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
sanitizer_tree build-asan asan. "-fsanitize=address,undefined -fno-sanitize-recover=all" ""
sanitizer_tree build-tsan tsan. "-fsanitize=thread" \
  "framework_test;facilities_test;instance_socket_test;startup_test;shell_test;overlay_commands_test;input_service_test;input_devices_linux_test;audio_session_test"

# Fuzz targets: a clang build with sanitizers; each target is a test that fuzzes briefly.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHARROWDECK_BUILD_CLIENT=OFF -DHARROWDECK_BUILD_UNIT_TESTS=OFF -DHARROWDECK_BUILD_FUZZERS=ON \
  -DHARROWDECK_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build build-fuzz -j "$jobs"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARROWDECK_WARNINGS_AS_ERRORS=ON \
  -DHARROWDECK_EXTRA_TEST_TREES="$root/build-asan;$root/build-tsan;$root/build-fuzz"
cmake --build build -j "$jobs"

# As many tests at once as the cores allow, and no more than memory carries: an end-to-end
# class takes two slots and about 400 MB (its client tree, X server and helpers).
memory_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
slots=$((memory_mb / 200))
[ "$slots" -lt "$jobs" ] && jobs=$((slots > 2 ? slots : 2))
# A sanitizer finding fails its test: AddressSanitizer and UndefinedBehaviorSanitizer
# (built not to recover) stop at the first, ThreadSanitizer ends with a failing exit code.
# Each report, also one of a process the test started, is printed with the test's output
# (tests/with_sanitizer_reports.sh).
ctest --test-dir build --output-on-failure -j "$jobs"
