#!/usr/bin/env bash
# The servers of the demo, on the loopback ports the launcher's built-in settings name: the
# update server and update-url service (8085) with the demo content published, the logging
# endpoint (8086, control 8088) and the game server simulator (tcp 31435, http 8087, control
# 8089). Used by tools/run.sh and by the whole-journey test.
#
#   tools/demo_servers.sh start STATE_DIR     start all three; publish revision 1 if none is
#   tools/demo_servers.sh publish STATE_DIR   publish the next revision
#   tools/demo_servers.sh stop STATE_DIR      stop what start started
#
# STATE_DIR holds the update server's data (update/), the publisher's key (keys/, made at the
# first start; keys/publisher.b64 is the public half the launcher is given), the last
# published content (content/), the stored reports (reports/) and the game server's log
# (game.log). Needs build/x64/SampleGames.dll.
set -euo pipefail

usage() { echo "usage: $0 start|publish|stop STATE_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1 state=$2
root=$(cd "$(dirname "$0")/.." && pwd)
UPDATE_PORT=8085 ENDPOINT_PORT=8086 ENDPOINT_CONTROL_PORT=8088
GAME_PORT=31435 GAME_HTTP_PORT=8087 GAME_CONTROL_PORT=8089

# Publishes revision N+1 of the demo content, N being the one the server has now.
publish_next() {
  local current next
  current=$(cat "$state/update/current" 2>/dev/null || echo 0)
  next=$((current + 1))
  if [ ! -f "$state/pictures/logo.bmp" ]; then
    python3 "$root/player-kit/demo/make_pictures.py" "$state/pictures"
  fi
  python3 "$root/demo/make_content.py" "$state/content" "$next" "$state/pictures" \
    "$root/build/x64/SampleGames.dll"
  python3 "$root/update-server/publish.py" publish "$state/update" "$state/content" \
    --key "$state/keys/publisher.pem" --message "demo revision $next" >"$state/publish.log"
  head -1 "$state/publish.log"
}

start() {
  mkdir -p "$state"
  if [ ! -f "$state/keys/publisher.pem" ]; then
    (umask 077 && mkdir -p "$state/keys")
    python3 "$root/update-server/publish.py" keygen "$state/keys/publisher.pem" |
      sed -n 's/^raw public key (base64): //p' >"$state/keys/publisher.b64"
  fi
  "$root/update-server/serve.sh" start "$UPDATE_PORT" "$state/update" >/dev/null
  if [ "$(cat "$state/update/current" 2>/dev/null || echo 0)" = 0 ]; then
    publish_next
  fi
  "$root/logging-endpoint/serve.sh" start --pid-file "$state/endpoint.pid" \
    --port "$ENDPOINT_PORT" --control-port "$ENDPOINT_CONTROL_PORT" --data "$state/reports" >/dev/null
  "$root/game-server/serve.sh" start --pid-file "$state/game.pid" --port "$GAME_PORT" \
    --http-port "$GAME_HTTP_PORT" --control-port "$GAME_CONTROL_PORT" --log "$state/game.log" \
    --session demo >/dev/null
}

stop() {
  "$root/update-server/serve.sh" stop "$UPDATE_PORT" "$state/update" >/dev/null 2>&1 || true
  "$root/logging-endpoint/serve.sh" stop --pid-file "$state/endpoint.pid" >/dev/null 2>&1 || true
  "$root/game-server/serve.sh" stop --pid-file "$state/game.pid" >/dev/null 2>&1 || true
}

case $action in
start) start ;;
publish)
  [ -f "$state/update/lighttpd.pid" ] || { echo "demo_servers.sh: nothing runs for $state" >&2; exit 1; }
  publish_next
  ;;
stop) stop ;;
*) usage ;;
esac
