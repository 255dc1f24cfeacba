#!/usr/bin/env bash
# Soak benchmark of losing and finding the adapter again (prints figures).
#
# Builds the release build, then runs reconnect_soak: the real simulator hangs
# up and comes back at the same path TARVIK_SOAK_CYCLES times (default 1000)
# while the line follows it. Prints open descriptors and resident memory at
# the start and the end; exits 1 if either grew.
#
#   TARVIK_BUILD_DIR    build directory (default build/linux-release)
#   TARVIK_SOAK_CYCLES  hang-up and return cycles (default 1000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets "$release_build" linux-release reconnect_soak tarvik-adapter-sim
"$release_build/tests/bench/reconnect_soak" "$release_build/tools/tarvik-adapter-sim" "${TARVIK_SOAK_CYCLES:-1000}"
