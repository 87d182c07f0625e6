#!/usr/bin/env bash
# Installs what is missing, builds Talvane and its simulated boards, and runs
# it. With no display it runs headless and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/talvane "$@"
