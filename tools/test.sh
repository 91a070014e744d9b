#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test.
#   tools/test.sh              all tests
#   tools/test.sh -L pack      one subsystem (any ctest arguments pass through)
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LAUNCHER_ROOT/tools/setup.sh"
launcher_build i686 x86
launcher_build x86_64 x64

trap launcher_stop_services EXIT
launcher_start_display
launcher_start_wine

ctest --test-dir "$LAUNCHER_ROOT/build/x64" --output-on-failure -j2 "$@"
