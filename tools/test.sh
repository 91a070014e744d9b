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

# Under a loaded Wine a test process very rarely hangs while it ends, after all its output
# (about once in a thousand starts): such a test is run again, up to three times in all.
# A test that fails for real fails every time and still fails the run.
ctest --test-dir "$LAUNCHER_ROOT/build/x64" --output-on-failure -j2 --repeat until-pass:3 "$@"
