#!/bin/sh
# Runs the logging endpoint in the background.
#   serve.sh start --pid-file FILE --port P --data DIR [--control-port C] ...
#   serve.sh status --pid-file FILE
#   serve.sh stop --pid-file FILE
#   serve.sh control --control-port C COMMAND...
# "start" returns once the ports listen (or fails with the reason); the other options are
# those of logging_endpoint.py (python3 logging_endpoint.py --help).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
action=${1:-}
[ $# -gt 0 ] && shift
case "$action" in
start) exec python3 "$here/logging_endpoint.py" --daemon "$@" ;;
status | stop | control) exec python3 "$here/logging_endpoint.py" "$action" "$@" ;;
*)
    echo "usage: serve.sh start|status|stop|control [options]" >&2
    exit 2
    ;;
esac
