#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it under Wine with its built-in
# settings. Without a desktop (no DISPLAY) it runs on a virtual display.
# Extra arguments go to the launcher, e.g.:  tools/run.sh /config
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LAUNCHER_ROOT/tools/setup.sh"
launcher_build i686 x86 --target launcher
launcher_build x86_64 x64 --target launcher

trap launcher_stop_services EXIT
launcher_start_display
launcher_start_wine

echo "launcher: running build/x64/launcher.exe on display $DISPLAY (Ctrl+C ends it)"
set +e
/usr/lib/wine/wine64 "$LAUNCHER_ROOT/build/x64/launcher.exe" "$@"
code=$?
set -e
echo "launcher: exit code $code"
