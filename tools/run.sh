#!/usr/bin/env bash
# The demo: installs what is missing, builds the launcher, starts on loopback everything it
# talks to and runs it under Wine from its own install folder (see demo/README.md).
#
#   tools/run.sh [--fresh] [LAUNCHER ARGUMENTS...]
#       --fresh   start again from an empty install folder (the first run always does)
#   tools/run.sh --publish
#       publishes the next demo revision to the running demo's update server
#
# Without a desktop (no DISPLAY) the launcher runs on a virtual display that a browser shows
# through noVNC; the address is printed. Ctrl+C, or quitting the launcher, stops everything.
set -euo pipefail
source "$(dirname "$0")/common.sh"

demo="$LAUNCHER_ROOT/build/x64/demo"
servers="$LAUNCHER_ROOT/tools/demo_servers.sh"
VNC_PORT=5990 NOVNC_PORT=6080

if [ "${1:-}" = "--publish" ]; then
  "$servers" publish "$demo"
  echo "launcher: the running launcher's next periodic check will find it; its next start updates"
  exit 0
fi
fresh=0
if [ "${1:-}" = "--fresh" ]; then fresh=1; shift; fi

bash "$LAUNCHER_ROOT/tools/setup.sh"
launcher_build i686 x86 --target launcher
launcher_build x86_64 x64 --target launcher --target sample_plugin

stop_everything() {
  trap - EXIT INT TERM
  "$servers" stop "$demo"
  "$LAUNCHER_ROOT/tools/novnc.sh" stop "$demo/novnc" || true
  launcher_stop_services
}
trap stop_everything EXIT
trap 'echo; echo "launcher: stopped"; exit 0' INT TERM

"$servers" start "$demo"

# With a desktop the windows appear there; without one, a browser shows the virtual display.
if [ -z "${DISPLAY:-}" ]; then
  launcher_start_display
  address=$("$LAUNCHER_ROOT/tools/novnc.sh" start "$demo/novnc" "$DISPLAY" "$VNC_PORT" "$NOVNC_PORT")
  echo "launcher: open $address"
fi
launcher_start_wine

# A player's install folder: at first only the program; the update window fills it.
install="$demo/install"
if [ "$fresh" = 1 ] || [ ! -f "$install/launcher.exe" ]; then
  rm -rf "$install"
  mkdir -p "$install"
fi
cp "$LAUNCHER_ROOT/build/x64/launcher.exe" "$install/launcher.exe"
cp "$LAUNCHER_ROOT/demo/setup.ini" "$install/setup.ini"

echo "launcher: error reports: http://127.0.0.1:8086/"
echo "launcher: build/x64/demo/install/launcher.exe runs on display $DISPLAY (Ctrl+C ends it;" \
  "tools/run.sh --publish publishes a new revision)"
set +e
(cd "$install" && /usr/lib/wine/wine64 launcher.exe \
  "updater.publisher_key=$(cat "$demo/keys/publisher.b64")" "$@")
code=$?
set -e
echo "launcher: exit code $code"
