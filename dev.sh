#!/usr/bin/env bash
# Set-up, build, run and test Zef on Debian 12.
#   ./dev.sh run    install what is missing, build, start Zef
#   ./dev.sh test   install what is missing, build, run every test
# Works as root or as a user with sudo (only apt-get is run with sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${ZEF_BUILD_DIR:-$here/build}

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libarchive-dev zip unzip rhash python3 file openssl tar
  python3-aiosmtpd msmtp-mta dnsmasq-base iproute2 age
  groff-base gzip
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$build" -j "$(nproc)"
}

case "${1:-}" in
  run)
    shift
    install_missing
    configure_and_build
    exec "$build/zef" "$@"
    ;;
  test)
    shift
    install_missing
    configure_and_build
    cd "$build"
    ctest --output-on-failure -j "$(nproc)" "$@"
    ;;
  *)
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
