#!/usr/bin/env bash
# Installs what is missing, builds Talvane and its simulated boards, and runs
# it. With no display it runs headless and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
# The program itself refuses to start recording without a display unless
# asked; this script is that request.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
    set -- --headless "$@"
fi
exec build/release/bin/talvane "$@"
