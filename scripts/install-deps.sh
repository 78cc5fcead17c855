#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, npm ci runs only when
# node_modules is missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  libboost1.81-dev nlohmann-json3-dev libcli11-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev googletest
  libglib2.0-dev libglib2.0-bin libsoup-3.0-dev glib-networking openssl
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  chromium graphviz librsvg2-bin imagemagick
  wrk nginx-light curl procps
  ffmpeg clang llvm libclang-rt-14-dev valgrind
  libtsan2
)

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

# JavaScript packages: every folder with a package.json and a lock file.
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done < <(find . -name package-lock.json -not -path '*/node_modules/*' -not -path './build/*')
