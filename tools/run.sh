#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it under Wine with its built-in
# settings and a demo pack (see demo/README.md). Without a desktop (no DISPLAY) it runs on a
# virtual display. Extra arguments go to the launcher, e.g.:  tools/run.sh /config
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LAUNCHER_ROOT/tools/setup.sh"
launcher_build i686 x86 --target launcher
launcher_build x86_64 x64 --target launcher sample_plugin

trap launcher_stop_services EXIT
launcher_start_display
launcher_start_wine

# The demo lives in the build tree: a copy of the program with the pack it reads beside it.
demo="$LAUNCHER_ROOT/build/x64/demo"
content="$demo/content"
rm -rf "$content" "$demo/launcher.dat"
mkdir -p "$content"
cp "$LAUNCHER_ROOT"/demo/*.ini "$LAUNCHER_ROOT"/demo/*.dat "$content/"
cp "$LAUNCHER_ROOT/player-kit/demo/lobby.scene" "$content/"
# The pictures take a few seconds to draw; they are drawn once per build tree.
pictures="$LAUNCHER_ROOT/build/x64/demo-pictures"
if [ ! -f "$pictures/logo.bmp" ]; then
  python3 "$LAUNCHER_ROOT/player-kit/demo/make_pictures.py" "$pictures"
fi
cp -r "$pictures" "$content/lobby"
cp "$LAUNCHER_ROOT/build/x64/launcher.exe" "$demo/launcher.exe"
# The lobby's game buttons start the sample games library's tables, which play against a game
# server simulator on the port the lobby names.
cp "$LAUNCHER_ROOT/build/x64/SampleGames.dll" "$demo/SampleGames.dll"
(cd "$demo" && /usr/lib/wine/wine64 launcher.exe pack=content /quiet >/dev/null) || {
  echo "launcher: building the demo pack failed" >&2
  exit 1
}

game_pid="$demo/game-server.pid"
python3 "$LAUNCHER_ROOT/game-server/game_server.py" --daemon --pid-file "$game_pid" \
  --port 31434 --log "$demo/game-server.log" --session-prefix demo- >/dev/null || {
  echo "launcher: the game server simulator did not start on port 31434; the tables will say so" >&2
}
trap 'python3 "$LAUNCHER_ROOT/game-server/game_server.py" stop --pid-file "$game_pid" >/dev/null 2>&1; launcher_stop_services' EXIT

echo "launcher: running build/x64/demo/launcher.exe on display $DISPLAY (Ctrl+C ends it)"
set +e
(cd "$demo" && /usr/lib/wine/wine64 launcher.exe "$@")
code=$?
set -e
echo "launcher: exit code $code"
