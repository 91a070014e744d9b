#!/usr/bin/env bash
# Starts or stops the update server (master.cgi, updateurl.cgi and the package files)
# under lighttpd on the loopback interface.
#
#   serve.sh start PORT DATA_DIR    write DATA_DIR/lighttpd.conf and start lighttpd
#   serve.sh stop  PORT DATA_DIR    stop the lighttpd started for DATA_DIR
#
# SERVE_KBYTES_PER_SECOND, when set, limits each connection's speed (useful to cut a
# package download in the middle on purpose).
# SERVE_TLS_PEM, when set, names a PEM file holding the server's certificate (chain) and its
# private key: the server then speaks HTTPS only, and package URLs start with https://.
set -euo pipefail

usage() { echo "usage: $0 start|stop PORT DATA_DIR" >&2; exit 2; }
[ $# -eq 3 ] || usage
action=$1 port=$2 data=$3
case $port in ''|*[!0-9]*) usage ;; esac
[ "$port" -ge 1 ] && [ "$port" -le 65535 ] || usage

here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
mkdir -p "$data"
data=$(cd "$data" && pwd)
case $data$here in *'"'*|*'\'*|*$'\n'*) echo "serve.sh: paths with quotes or backslashes are not supported" >&2; exit 2 ;; esac
pidfile=$data/lighttpd.pid

lighttpd_bin=$(command -v lighttpd || echo /usr/sbin/lighttpd)
python_bin=/usr/bin/python3
[ -x "$python_bin" ] || python_bin=$(command -v python3)

is_running() {
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

start() {
  if is_running; then
    echo "serve.sh: lighttpd already runs for $data (pid $(cat "$pidfile"))" >&2
    exit 1
  fi
  "$python_bin" "$here/publish.py" init "$data" --port "$port" >/dev/null
  local throttle="" tls=""
  if [ -n "${SERVE_KBYTES_PER_SECOND:-}" ]; then
    throttle="connection.kbytes-per-second = ${SERVE_KBYTES_PER_SECOND//[!0-9]/}"
  fi
  if [ -n "${SERVE_TLS_PEM:-}" ]; then
    local pem
    pem=$(readlink -f "$SERVE_TLS_PEM")
    case $pem in *'"'*|*'\'*|*$'\n'*) echo "serve.sh: unusable certificate path" >&2; exit 2 ;; esac
    [ -r "$pem" ] || { echo "serve.sh: cannot read $pem" >&2; exit 2; }
    tls=$(printf '%s\n' 'server.modules += ("mod_openssl")' 'ssl.engine = "enable"' \
      "ssl.pemfile = \"$pem\"")
  fi
  cat >"$data/lighttpd.conf" <<EOF
# Written by serve.sh; rewritten at every start.
server.modules = ("mod_alias", "mod_setenv", "mod_cgi", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$data/www"
server.pid-file = "$pidfile"
server.errorlog = "$data/log/error.log"
# In kilobytes; master.cgi sets tighter limits per command (server.ini).
server.max-request-size = 262144
server.stream-response-body = 1
alias.url = ("/master.cgi" => "$here/master.cgi", "/updateurl.cgi" => "$here/updateurl.cgi")
cgi.assign = (".cgi" => "$python_bin")
setenv.add-environment = ("UPDATE_SERVER_DATA" => "$data")
mimetype.assign = (".pak" => "application/octet-stream", "" => "application/octet-stream")
# The path without the query: the query of a login carries a password.
accesslog.filename = "$data/log/access.log"
accesslog.format = "%h %t \"%m %U\" %>s %b \"%{Range}i\""
$throttle
$tls
EOF
  "$lighttpd_bin" -tt -f "$data/lighttpd.conf" >/dev/null
  rm -f "$pidfile"
  "$lighttpd_bin" -f "$data/lighttpd.conf"
  for _ in $(seq 100); do
    if is_running && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "update server on http${tls:+s}://127.0.0.1:$port/master.cgi (pid $(cat "$pidfile"))"
      return 0
    fi
    sleep 0.1
  done
  echo "serve.sh: lighttpd did not start; see $data/log/error.log" >&2
  exit 1
}

stop() {
  if ! is_running; then
    rm -f "$pidfile"
    return 0
  fi
  local pid
  pid=$(cat "$pidfile")
  kill "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
    sleep 0.1
  done
  echo "serve.sh: lighttpd (pid $pid) did not stop" >&2
  exit 1
}

case $action in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
