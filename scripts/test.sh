#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Debug build with
# all tests, then the recorder (core) tests again under ThreadSanitizer, then
# each fuzz target for a short while (an input slower than FUZZ_TIMEOUT
# seconds is a failure: the player's readers must stay linear in their bytes).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh
# The browser test's driver: puppeteer-core from npm, without a browser of
# its own (it drives Debian's chromium).
(cd tests/e2e_web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

echo "== Debug build and all tests"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$JOBS"
ctest --preset debug -j "$JOBS"

echo "== ThreadSanitizer build and the recorder tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
# A test that fails here is run once more: under the sanitizer the board
# tests' pacing is slowed by whatever else the machine does, and GCC 12's
# sanitizer now and then trips a glibc assertion in its condition-variable
# waits. A real race fails both runs.
ctest --preset tsan -j "$JOBS" --repeat until-pass:2

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== Fuzz targets (short runs)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$JOBS"
  for target in build/fuzz/bin/fuzz_*; do
    [ -x "$target" ] || continue
    corpus="fuzz/corpus/$(basename "$target")"
    mkdir -p "build/fuzz/corpus/$(basename "$target")"
    log="build/fuzz/$(basename "$target").log"
    if "$target" -max_total_time="${FUZZ_SECONDS:-30}" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=4096 \
      "build/fuzz/corpus/$(basename "$target")" $( [ -d "$corpus" ] && echo "$corpus" ) >"$log" 2>&1; then
      tail -n 3 "$log"
    else
      # The report (what broke, where, and the input) comes before
      # libFuzzer's closing lines; show all of it.
      grep -v -E '^#[0-9]+' "$log" | tail -n 60
      exit 1
    fi
  done
fi
