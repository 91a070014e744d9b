#!/usr/bin/env bash
# Shows an X display in a web browser: x11vnc serves the display, websockify serves the noVNC
# web client and carries its connection to x11vnc. Both listen on loopback only, and the VNC
# connection asks for a password made for this start, which the printed address carries.
#
#   tools/novnc.sh start STATE_DIR DISPLAY VNC_PORT WEB_PORT   prints the address to open
#   tools/novnc.sh stop  STATE_DIR
set -euo pipefail

usage() { echo "usage: $0 start STATE_DIR DISPLAY VNC_PORT WEB_PORT | stop STATE_DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1 state=$2

stop() {
  local name pid
  for name in websockify x11vnc; do
    [ -f "$state/$name.pid" ] || continue
    pid=$(cat "$state/$name.pid")
    # Only a process of the expected program is signalled, so a stale pid file is harmless.
    if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "$name"; then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$state/$name.pid"
  done
}

wait_for_port() {
  local port=$1 i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "novnc.sh: nothing listens on 127.0.0.1:$port (see $state/*.log)" >&2
  return 1
}

case $action in
start)
  [ $# -eq 5 ] || usage
  display=$3 vnc_port=$4 web_port=$5
  mkdir -p "$state"
  stop
  password=$(head -c 12 /dev/urandom | base64 | tr '+/' 'xy')
  (umask 077 && x11vnc -storepasswd "$password" "$state/vnc.passwd" >/dev/null 2>&1)
  x11vnc -display "$display" -localhost -rfbport "$vnc_port" -rfbauth "$state/vnc.passwd" \
    -forever -shared -quiet >"$state/x11vnc.log" 2>&1 &
  echo $! >"$state/x11vnc.pid"
  wait_for_port "$vnc_port"
  websockify --web /usr/share/novnc "127.0.0.1:$web_port" "127.0.0.1:$vnc_port" \
    >"$state/websockify.log" 2>&1 &
  echo $! >"$state/websockify.pid"
  wait_for_port "$web_port"
  echo "http://127.0.0.1:$web_port/vnc.html?autoconnect=1&resize=scale&password=$password"
  ;;
stop) stop ;;
*) usage ;;
esac
