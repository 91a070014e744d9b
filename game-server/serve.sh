#!/bin/sh
# Runs the game server simulator in the background.
#   serve.sh start --pid-file FILE --port P [--http-port Q] [--control-port C] [--log FILE] ...
#   serve.sh status --pid-file FILE
#   serve.sh stop --pid-file FILE
#   serve.sh control --control-port C COMMAND...
# "start" returns once the ports listen (or fails with the reason); the other options are
# those of game_server.py (python3 game_server.py --help).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
action=${1:-}
[ $# -gt 0 ] && shift
case "$action" in
start) exec python3 "$here/game_server.py" --daemon "$@" ;;
status | stop | control) exec python3 "$here/game_server.py" "$action" "$@" ;;
*)
    echo "usage: serve.sh start|status|stop|control [options]" >&2
    exit 2
    ;;
esac
