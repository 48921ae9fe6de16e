#!/usr/bin/env bash
# Builds everything and runs all tests: unit tests, brief fuzzing, end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

# Fuzz targets: a separate clang build with sanitizers, each run briefly.
fuzz_seconds=${HARROWDECK_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHARROWDECK_BUILD_CLIENT=OFF -DHARROWDECK_BUILD_FUZZERS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
fuzzers=$(sed -n 's/^harrowdeck_fuzz_target(\([a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
if [ -n "$fuzzers" ]; then
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j "$jobs" --target $fuzzers
  for f in $fuzzers; do
    echo "fuzzing $f for ${fuzz_seconds}s"
    corpus=$(mktemp -d)
    ./build-fuzz/tests/fuzz/"$f" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=0 "$corpus" \
      2>build-fuzz/"$f".log || { tail -50 build-fuzz/"$f".log; exit 1; }
    rm -rf "$corpus"
  done
fi

# The client's core cross-built for Windows, and every Windows test program run under Wine.
bash tests/win32/build-and-run.sh "$PWD/build-windows"

ctest --test-dir build --output-on-failure
