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
update_data="$demo/update"
keys="$demo/keys"
UPDATE_PORT=8085 ENDPOINT_PORT=8086 ENDPOINT_CONTROL_PORT=8088
GAME_PORT=31435 GAME_HTTP_PORT=8087 GAME_CONTROL_PORT=8089
VNC_PORT=5990 NOVNC_PORT=6080

# Publishes revision N+1 of the demo content, N being the one the server has now.
publish_next() {
  local current next
  current=$(cat "$update_data/current" 2>/dev/null || echo 0)
  next=$((current + 1))
  python3 "$LAUNCHER_ROOT/demo/make_content.py" "$demo/content" "$next" \
    "$demo/pictures" "$LAUNCHER_ROOT/build/x64/SampleGames.dll"
  python3 "$LAUNCHER_ROOT/update-server/publish.py" publish "$update_data" "$demo/content" \
    --key "$keys/publisher.pem" --message "demo revision $next" | head -1
}

if [ "${1:-}" = "--publish" ]; then
  [ -f "$update_data/lighttpd.pid" ] || { echo "run.sh: no demo is running" >&2; exit 1; }
  publish_next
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
  "$LAUNCHER_ROOT/update-server/serve.sh" stop "$UPDATE_PORT" "$update_data" >/dev/null 2>&1 || true
  "$LAUNCHER_ROOT/logging-endpoint/serve.sh" stop --pid-file "$demo/endpoint.pid" >/dev/null 2>&1 || true
  "$LAUNCHER_ROOT/game-server/serve.sh" stop --pid-file "$demo/game.pid" >/dev/null 2>&1 || true
  "$LAUNCHER_ROOT/tools/novnc.sh" stop "$demo/novnc" || true
  launcher_stop_services
}
trap stop_everything EXIT
trap 'echo; echo "launcher: stopped"; exit 0' INT TERM

# The publisher's key is made once per build tree; the launcher is told its public half.
if [ ! -f "$keys/publisher.pem" ]; then
  (umask 077 && mkdir -p "$keys")
  python3 "$LAUNCHER_ROOT/update-server/publish.py" keygen "$keys/publisher.pem" |
    sed -n 's/^raw public key (base64): //p' >"$keys/publisher.b64"
fi
if [ ! -f "$demo/pictures/logo.bmp" ]; then
  python3 "$LAUNCHER_ROOT/player-kit/demo/make_pictures.py" "$demo/pictures"
fi

"$LAUNCHER_ROOT/update-server/serve.sh" start "$UPDATE_PORT" "$update_data" >/dev/null
if [ ! -f "$update_data/current" ] || [ "$(cat "$update_data/current")" = 0 ]; then
  publish_next
fi
"$LAUNCHER_ROOT/logging-endpoint/serve.sh" start --pid-file "$demo/endpoint.pid" \
  --port "$ENDPOINT_PORT" --control-port "$ENDPOINT_CONTROL_PORT" --data "$demo/reports" >/dev/null
"$LAUNCHER_ROOT/game-server/serve.sh" start --pid-file "$demo/game.pid" --port "$GAME_PORT" \
  --http-port "$GAME_HTTP_PORT" --control-port "$GAME_CONTROL_PORT" --log "$demo/game.log" >/dev/null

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

echo "launcher: error reports: http://127.0.0.1:$ENDPOINT_PORT/"
echo "launcher: build/x64/demo/install/launcher.exe runs on display $DISPLAY (Ctrl+C ends it;" \
  "tools/run.sh --publish publishes a new revision)"
set +e
(cd "$install" && /usr/lib/wine/wine64 launcher.exe \
  "updater.publisher_key=$(cat "$keys/publisher.b64")" "$@")
code=$?
set -e
echo "launcher: exit code $code"
