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

# Every test runs once and a failing case fails the run. Only a test whose process printed
# that all its cases passed and then hung while it ended, or tests that timed out together
# because Wine itself stalled, are run again; the counts of such re-runs are printed at the end.
python3 "$LAUNCHER_ROOT/tools/run_tests.py" "$LAUNCHER_ROOT/build/x64" --output-on-failure -j2 "$@"
