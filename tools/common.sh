# Shared by the build, run and test commands: builds both targets and starts the
# display and Wine server that the Windows programs need. Source it; do not run it.

LAUNCHER_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export LAUNCHER_ROOT

# Configures and builds one target tree: build/x86 (i686, the shipped program) or
# build/x64 (x86_64, the one the tests run under Wine 64).
launcher_build() {
  local arch=$1 tree=$2
  shift 2
  local dir="$LAUNCHER_ROOT/build/$tree"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$LAUNCHER_ROOT" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$LAUNCHER_ROOT/cmake/mingw-$arch.cmake" >/dev/null
  fi
  cmake --build "$dir" -j"$(nproc)" "$@"
}

# Starts Xvfb on a free display unless one is set already.
launcher_start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  LAUNCHER_XVFB_PID=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on $DISPLAY" >&2
  return 1
}

# One persistent Wine server for the prefix of the x64 tree: with it a Windows program
# starts in milliseconds. The first start in a new prefix initialises it.
launcher_start_wine() {
  export WINEPREFIX="$LAUNCHER_ROOT/build/x64/wineprefix"
  export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # Fails harmlessly when a server for this prefix is already running (an earlier run).
  /usr/lib/wine/wineserver -p 2>/dev/null || true
  /usr/lib/wine/wine64 cmd.exe /c exit >/dev/null 2>&1 || true
  # Wine starts a desktop process for the first program that makes a window, and that process
  # inherits the program's output pipe: the test stays open until the desktop ends. Start the
  # desktop now, away from every pipe, so that it serves the whole run (a second one for the
  # same prefix ends at once). In a new prefix the desktops started in the first seconds end
  # again after a while, so one counts only once it has been running for ten seconds.
  local second age
  for second in $(seq 1 60); do
    age=$(launcher_wine_desktop_age)
    if [ -z "$age" ]; then
      (setsid /usr/lib/wine/wine64 explorer.exe /desktop </dev/null >/dev/null 2>&1 &)
    elif [ "$age" -ge 10 ]; then
      return 0
    fi
    sleep 1
  done
  echo "the Wine desktop process did not stay; tests that make windows may wait for it" >&2
}

# Seconds the desktop process of this prefix has been running; nothing when none runs.
launcher_wine_desktop_age() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      ps -o etimes= -p "$pid" | tr -d ' '
      return 0
    fi
  done
}

launcher_stop_services() {
  if [ -n "${WINEPREFIX:-}" ]; then
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "${LAUNCHER_XVFB_PID:-}" ]; then
    kill "$LAUNCHER_XVFB_PID" 2>/dev/null || true
    wait "$LAUNCHER_XVFB_PID" 2>/dev/null || true
  fi
}
