#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it under Wine with its built-in
# settings and a demo pack (see demo/README.md). Without a desktop (no DISPLAY) it runs on a
# virtual display. Extra arguments go to the launcher, e.g.:  tools/run.sh /config
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LAUNCHER_ROOT/tools/setup.sh"
launcher_build i686 x86 --target launcher
launcher_build x86_64 x64 --target launcher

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
(cd "$demo" && /usr/lib/wine/wine64 launcher.exe pack=content /quiet >/dev/null) || {
  echo "launcher: building the demo pack failed" >&2
  exit 1
}

echo "launcher: running build/x64/demo/launcher.exe on display $DISPLAY (Ctrl+C ends it)"
set +e
(cd "$demo" && /usr/lib/wine/wine64 launcher.exe "$@")
code=$?
set -e
echo "launcher: exit code $code"
