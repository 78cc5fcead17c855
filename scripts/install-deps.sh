#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need; with the
# argument "viewer", only what tav-dots-viewer and its page bundle need
# (`make run`).
# Idempotent: packages already present are skipped, npm ci runs only when
# node_modules is missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
scope=${1:-all}

# tav-dots-viewer: the C++ server and the esbuild bundle of its pages.
APT_PACKAGES=(
  build-essential cmake
  libboost1.81-dev nlohmann-json3-dev libcli11-dev libspdlog-dev libfmt-dev
)
if [ "$scope" != viewer ]; then
  APT_PACKAGES+=(
    pkg-config git
    libgtest-dev libgmock-dev googletest
    libglib2.0-dev libglib2.0-bin libsoup-3.0-dev glib-networking openssl
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
    chromium graphviz librsvg2-bin imagemagick
    wrk nginx-light curl procps
    ffmpeg clang llvm libclang-rt-14-dev valgrind
    libtsan2
    # man pages, the Debian package and its checks
    help2man man-db dpkg-dev fakeroot file lintian
  )
fi

missing=()
# Node.js may come from another source that bundles npm (and conflicts with
# Debian's npm package); only bring in Debian's when there is none.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# JavaScript packages: every folder with a package.json and a lock file
# (the viewer's alone for "viewer").
if [ "$scope" = viewer ]; then
  locks=(viewer/web/package-lock.json)
else
  mapfile -t locks < <(find . -name package-lock.json -not -path '*/node_modules/*' -not -path './build*')
fi
for lock in "${locks[@]}"; do
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
