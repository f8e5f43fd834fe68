#!/usr/bin/env bash
# Installs what the build needs, configures and builds; then runs the program or the tests.
#   scripts/setup.sh run          optimised build of velmor and velmor-library, then velmor
#   scripts/setup.sh test         sanitizer build, then every test, short fuzz runs and the
#                                 threaded tests under ThreadSanitizer (scripts/tsan.sh)
#   scripts/setup.sh bench        optimised build with the benchmarks
#   scripts/setup.sh deps         only the packages
#   scripts/setup.sh fuzz-build   the libFuzzer targets in build/fuzz (scripts/fuzz.sh runs them)
# VELMOR_JOBS sets the build's parallel jobs (default: every core). With VELMOR_TIMES naming a
# file, each phase appends "<phase> <seconds>" to it (.ci/run prints them).
set -euo pipefail

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
}

mode=${1:-test}
case "$mode" in
  -h | --help)
    usage
    exit 0
    ;;
  run | test | bench | deps | fuzz-build) ;;
  *)
    echo "setup.sh: unknown mode '$mode'" >&2
    usage >&2
    exit 2
    ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VELMOR_JOBS:-$(nproc)}

# What the build, its tests and its checks use, and nothing else.
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  lld                                     # the linker of every tree (GNU ld where it is missing)
  clang-19 libclang-rt-19-dev             # the fuzz targets (scripts/fuzz.sh)
  clang-format-19 clang-tidy-19           # the format and lint checks (scripts/check_*.sh)
  libfmt-dev libspdlog-dev zlib1g-dev libstb-dev libtomlplusplus-dev
  libssl-dev                              # SHA-256 of native code, SHA-1 of beacons (libcrypto)
  libpng-dev                              # texture dumps and texture-pack pictures
  libwebp-dev                             # WebP pictures for the cameras
  nlohmann-json3-dev                      # texture packs' pack.json
  libgtest-dev libgmock-dev               # GoogleTest's CMake package names gmock's files too
  libbenchmark-dev
  libunicorn-dev libmpfr-dev              # the reference CPU and the VFP's rounding oracle
  python3                                 # tomllib reads the settings golden file too
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi  # the guest test programs
  libsdl2-dev libepoxy-dev libegl-dev libgl1-mesa-dri libjpeg62-turbo-dev  # window, OpenGL, icon
  libx11-dev  # tests: the window read back through the X server
  xvfb xdotool x11-utils                  # the window tests' shared X server, input and xprop
  openbox                                 # tests: a window manager for the window modes
  x11-xkb-utils                           # tests: setxkbmap, a keyboard layout with accented keys
  libvulkan-dev                           # Vulkan headers; the loader is opened at run time
  mesa-vulkan-drivers vulkan-validationlayers  # the Vulkan tests: lavapipe and the validation layer
  glslang-tools spirv-tools               # the fixed shaders and their check
  glslang-dev                             # translated shaders compiled to SPIR-V
  libhidapi-dev                           # the motion controllers over HID (hidraw)
  libasmjit-dev                           # the shader JIT's code generator
  liblz4-dev                              # the pipeline cache's and save states' LZ4 blocks
  libcapstone-dev                         # the x86-64 encoder's tests decode what it wrote
  libfaad-dev                             # the DSP's AAC decoding
  zenity                                  # the file pickers, at run time
  ffmpeg                                  # the video capture's encoder; tests: AAC streams made and decoded
  libfreetype-dev libfontconfig-dev       # the generated system font, drawn from host fonts
  libimgui-dev                            # the menus' GUI (static, with its SDL2 platform back-end)
  libicu-dev                              # the library's titles lower-cased for sorting
  libzip-dev                              # mods' ZIP archives unpacked in-process
  p7zip-full 7zip libarchive-tools        # mods' .7z and .rar archives (7z, 7za, 7zz, bsdtar); tests too
  fonts-dejavu-core python3-fonttools     # tests: a real font and font fixtures made at test time
  fonts-wqy-microhei                      # tests: a real CJK collection for the menus' fonts
  fonts-dejavu-extra                      # the menus' oblique face (Sans, Bold and Mono come with -core)
  curl wget tar xz-utils                  # the Zig download and its unpacking; tests: against a local server
  zip unzip                               # tests: mod packages packed and unpacked by the real tools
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

# timed <phase> <command...>: runs the command and notes how long it took.
timed() {
  local phase=$1 start=$SECONDS
  shift
  "$@"
  local took=$((SECONDS - start))
  echo "== $phase: ${took} s"
  if [ -n "${VELMOR_TIMES:-}" ]; then echo "$phase $took" >>"$VELMOR_TIMES"; fi
}

# Warnings fail the program's builds in CI only; the test tree fails on them everywhere (below).
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

# The fuzz targets build with clang 19 (clang 14 lacks std::expected over libstdc++ 12) in
# their own tree; scripts/fuzz.sh uses the same tree for longer runs. This tree compiles every
# file alone (no unity build), so a file that leans on an include of its neighbour fails here.
configure_fuzz() {
  cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF -DVELMOR_UNITY=OFF "$@"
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
    configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF \
      -DVELMOR_WERROR="$werror"
    # Further arguments go to the program; with none it runs the test pattern headless.
    if [ "$#" -eq 0 ]; then
      set -- --headless 60 --test-pattern
    fi
    "$root/build/release/velmor-main/velmor" "$@"
    ;;
  test)
    # The same flags here as in CI (warnings fail the build on every machine), so that these
    # builds warm the compiler cache for CI's fresh clone.
    timed "test build" configure_and_build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMOR_SANITIZE=ON -DVELMOR_WERROR=ON
    timed "tests" ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs" --timeout 600
    # The seed writer that boots a whole System comes from the test tree, built above.
    timed "fuzz build" configure_fuzz \
      -DVELMOR_FUZZ_SYSTEM_SEEDS="$root/build/test/velmor-core/velmor-core-system-seeds"
    timed "fuzz runs" ctest --test-dir "$root/build/fuzz" --output-on-failure -j "$jobs" -L fuzz
    bash "$root/scripts/tsan.sh"  # notes its build and its tests in VELMOR_TIMES itself
    ;;
  bench)
    configure_and_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF \
      -DVELMOR_BENCHMARKS=ON -DVELMOR_WERROR="$werror"
    ;;
esac
