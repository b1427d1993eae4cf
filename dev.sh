#!/usr/bin/env bash
# Set-up, build, run and test Zef on Debian 12.
#   ./dev.sh run [ARGS...]
#                   install what is missing, build, start build/zef with ARGS
#                   (quiet when up to date: only Zef's own output is seen)
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh fuzz [SECONDS [NAME...]]
#                   build the fuzzers (clang) and run each for SECONDS (60);
#                   ZEF_FUZZ_ARGS adds libFuzzer options (for example
#                   "-max_len=4096": shorter inputs, more of them a second)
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
  groff-base gzip ca-certificates xdg-utils desktop-file-utils
)

install_missing() {
  local installed missing=()
  # One query for all packages (unknown ones make it fail; they count as missing).
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
    sed -n 's/ install ok installed$//p') || true
  for p in "${packages[@]}"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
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

# For "run": configures only a build folder that is not configured yet (the
# build re-runs CMake itself when a CMakeLists.txt changed) and keeps the
# output in $build/dev-build.log. Nothing is printed when everything is up
# to date; a line on standard error when something was rebuilt; the whole
# log on standard error when configuring or building fails.
quiet_build() {
  local log=$build/dev-build.log
  mkdir -p "$build"
  if [ ! -f "$build/build.ninja" ]; then
    if ! cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
      cat "$log" >&2
      echo "dev.sh: configuring $build failed (log: $log)" >&2
      return 1
    fi
  else
    : >"$log"
  fi
  if ! cmake --build "$build" -j "$(nproc)" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "dev.sh: the build failed (log: $log)" >&2
    return 1
  fi
  if ! grep -q "^ninja: no work to do" "$log"; then
    echo "dev.sh: built $build/zef (log: $log)" >&2
  fi
}

case "${1:-}" in
  run)
    shift
    install_missing >&2
    quiet_build
    exec "$build/zef" "$@"
    ;;
  test)
    shift
    install_missing
    configure_and_build
    cd "$build"
    ctest --output-on-failure -j "$(nproc)" "$@"
    ;;
  fuzz)
    shift
    seconds=${1:-60}
    [ $# -gt 0 ] && shift
    packages+=(clang-14 libclang-rt-14-dev)
    install_missing
    fuzzbuild=${ZEF_FUZZ_BUILD_DIR:-$here/build-fuzz}
    cmake -S "$here" -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DZEF_FUZZ=ON -DZEF_BUILD_TESTS=OFF -DZEF_BUILD_BENCH=OFF
    cmake --build "$fuzzbuild" --target zef_fuzzers -j "$(nproc)"
    names=("$@")
    if [ ${#names[@]} -eq 0 ]; then
      for f in "$here"/tests/fuzz/corpus/*/; do names+=("$(basename "$f")"); done
    fi
    failed=0
    for name in "${names[@]}"; do
      harness=$fuzzbuild/tests/fuzz/fuzz_$name
      if [ ! -x "$harness" ]; then
        echo "== $name: no harness built (seeds only), skipped"
        continue
      fi
      # New inputs go to a working corpus in the build tree; crashes to
      # crashes/NAME (add them to tests/fuzz/corpus/NAME once fixed).
      mkdir -p "$fuzzbuild/corpus/$name" "$fuzzbuild/crashes/$name"
      echo "== $name: $seconds s"
      # shellcheck disable=SC2086
      if ! nice -n 10 "$harness" -max_total_time="$seconds" -print_final_stats=1 ${ZEF_FUZZ_ARGS:-} \
          -artifact_prefix="$fuzzbuild/crashes/$name/" \
          "$fuzzbuild/corpus/$name" "$here/tests/fuzz/corpus/$name" >"$fuzzbuild/$name.log" 2>&1; then
        failed=1
        grep -E "ERROR|SUMMARY|Test unit written" "$fuzzbuild/$name.log" || tail -20 "$fuzzbuild/$name.log"
      fi
      grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$fuzzbuild/$name.log" || true
    done
    exit $failed
    ;;
  *)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
