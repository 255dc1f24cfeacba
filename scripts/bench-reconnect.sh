#!/usr/bin/env bash
# Soak benchmark of losing and finding the adapter again (prints figures).
#
# Builds the release build, then runs reconnect_soak: the real simulator hangs
# up and comes back at the same path TARVIK_SOAK_CYCLES times (default 1000)
# while the line follows it. Prints open descriptors and resident memory at
# the start and the end; exits 1 if either grew.
#
#   TARVIK_BUILD_DIR    build directory (default build/linux-release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARVIK_BUILD_DIR:-build/linux-release}
cmake --preset linux-release -B "$build" >/dev/null
cmake --build "$build" --target reconnect_soak tarvik-adapter-sim >/dev/null
"$build/tests/bench/reconnect_soak" "$build/tools/tarvik-adapter-sim" "${TARVIK_SOAK_CYCLES:-1000}"
