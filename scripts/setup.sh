#!/usr/bin/env bash
# Installs what the build needs, configures and builds; then runs the program or the tests.
#   scripts/setup.sh run     optimised build, then the program
#   scripts/setup.sh test    sanitizer build, then every test, then short fuzz runs
#   scripts/setup.sh bench   optimised build with the benchmarks
#   scripts/setup.sh deps    only the packages
#   scripts/setup.sh fuzz-build   the libFuzzer targets in build/fuzz (scripts/fuzz.sh runs them)
set -euo pipefail

mode=${1:-test}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELMOR_JOBS:-$(nproc)}

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  clang-19 libclang-rt-19-dev
  libfmt-dev libspdlog-dev zlib1g-dev libstb-dev libtomlplusplus-dev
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

# The fuzz targets build with clang 19 (clang 14 lacks std::expected over libstdc++ 12) in
# their own tree; scripts/fuzz.sh uses the same tree for longer runs.
configure_fuzz() {
  cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF "$@"
  cmake --build "$root/build/fuzz" -j "$jobs" --target velmor-fuzz
}

install_packages
case "$mode" in
  deps) ;;
  fuzz-build)
    shift
    configure_fuzz "$@"
    ;;
  run)
    shift
    configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF
    # Further arguments go to the program; without a title it says what this build lacks.
    "$root/build/release/velmor-main/velmor" "$@"
    ;;
  test)
    configure_and_build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=ON
    cd "$root/build/test"
    ctest --output-on-failure -j "$jobs" --timeout 600
    configure_fuzz
    cd "$root/build/fuzz"
    ctest --output-on-failure -j "$jobs" -L fuzz
    ;;
  bench)
    configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF -DVELMOR_BENCHMARKS=ON
    ;;
  *)
    echo "usage: $0 run|test|bench|deps|fuzz-build" >&2
    exit 2
    ;;
esac
