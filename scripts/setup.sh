#!/usr/bin/env bash
# Installs what the build needs, configures and builds; then runs the program or the tests.
#   scripts/setup.sh run     optimised build, then the program
#   scripts/setup.sh test    sanitizer build, then every test
#   scripts/setup.sh bench   optimised build with the benchmarks
#   scripts/setup.sh deps    only the packages
set -euo pipefail

mode=${1:-test}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELMOR_JOBS:-$(nproc)}

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  libfmt-dev libspdlog-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libunicorn-dev libcapstone-dev libmpfr-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir=$1
  shift
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$root" -B "$dir" -G Ninja -DVELMOR_WERROR="$werror" "$@"
  cmake --build "$dir" -j "$jobs"
}

install_packages
case "$mode" in
  deps) ;;
  run)
    configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF
    echo "The container readers are built; no title can be booted yet: the application shell is not there."
    ;;
  test)
    configure_and_build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=ON
    cd "$root/build/test"
    ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  bench)
    configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF -DVELMOR_BENCHMARKS=ON
    ;;
  *)
    echo "usage: $0 run|test|bench|deps" >&2
    exit 2
    ;;
esac
