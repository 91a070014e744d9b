#!/usr/bin/env bash
# Installs everything the launcher needs to build and test on a Debian 12 machine.
# Idempotent: a second run only checks what is already there.
#
#   tools/setup.sh            packages, source packages and the OpenSSL cache
#
# The dependency cache lives outside the work tree (LAUNCHER_DEPS, default
# /var/cache/launcher-deps) so that each machine builds OpenSSL once per target.
set -euo pipefail

DEPS=${LAUNCHER_DEPS:-/var/cache/launcher-deps}
export DEBIAN_FRONTEND=noninteractive

SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
  wine64 xvfb xauth x11-apps imagemagick xdotool
  cmake ninja-build make perl dpkg-dev googletest
  lighttpd lighttpd-mod-openssl openssl python3 clang-format procps ccache g++
  python3-pil fonts-dejavu-core x11vnc novnc websockify chromium chromium-driver
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

add_deb_src() {
  local f=/etc/apt/sources.list.d/debian.sources
  [ -f "$f" ] || return 0
  grep -q '^Types:.*deb-src' "$f" && return 0
  echo "setup: adding deb-src entries to $f"
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
  return 1
}

need_update=0
add_deb_src || need_update=1
if [ ${#missing[@]} -gt 0 ]; then need_update=1; fi
if [ ! -d "$DEPS/src/tinyxml" ] || ! ls "$DEPS"/src/openssl_*.orig.tar.gz >/dev/null 2>&1; then
  need_update=1
fi

if [ $need_update = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$DEPS/src"

# TinyXML with Debian's patches applied (security fixes and TIXML_USE_STL).
if [ ! -f "$DEPS/src/tinyxml/tinyxml.cpp" ]; then
  echo "setup: fetching the tinyxml source package"
  work=$(mktemp -d)
  (cd "$work" && apt-get source --download-only tinyxml >/dev/null &&
     dpkg-source -x tinyxml_*.dsc tinyxml >/dev/null)
  rm -rf "$DEPS/src/tinyxml"
  mv "$work/tinyxml" "$DEPS/src/tinyxml"
  rm -rf "$work"
fi

# OpenSSL: only the upstream tarball of the newest version arrives; apt-get exits 100
# although the tarball is there, so look for the file rather than the exit code.
tarball=$(ls "$DEPS"/src/openssl_*.orig.tar.gz 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$tarball" ]; then
  echo "setup: fetching the openssl source package"
  (cd "$DEPS/src" && apt-get source --download-only openssl >/dev/null 2>&1 || true)
  tarball=$(ls "$DEPS"/src/openssl_*.orig.tar.gz 2>/dev/null | sort -V | tail -n1 || true)
  [ -n "$tarball" ] || { echo "setup: no OpenSSL source tarball arrived" >&2; exit 1; }
fi
version=$(basename "$tarball" | sed -e 's/^openssl_//' -e 's/\.orig\.tar\.gz$//')

build_openssl() {
  local target=$1 configure=$2 prefix=$3
  local out="$DEPS/openssl-$version-$target"
  if [ -f "$out/lib/libssl.a" ] || [ -f "$out/lib64/libssl.a" ]; then return 0; fi
  echo "setup: building OpenSSL $version for $target (a few minutes, once per machine)"
  local work
  work=$(mktemp -d)
  tar -xzf "$tarball" -C "$work"
  (cd "$work"/openssl-* &&
     ./Configure "$configure" --cross-compile-prefix="$prefix" \
       no-shared no-tests no-legacy no-module --prefix="$out" --libdir=lib >/dev/null &&
     make -j"$(nproc)" build_libs >/dev/null 2>&1 &&
     make install_dev >/dev/null)
  rm -rf "$work"
}

build_openssl x86_64 mingw64 x86_64-w64-mingw32- &
pid64=$!
build_openssl i686 mingw i686-w64-mingw32- &
pid32=$!
wait $pid64
wait $pid32

ln -sfn "openssl-$version-x86_64" "$DEPS/openssl-x86_64"
ln -sfn "openssl-$version-i686" "$DEPS/openssl-i686"
echo "setup: ready (dependencies in $DEPS, OpenSSL $version)"
