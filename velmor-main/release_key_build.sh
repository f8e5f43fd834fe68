#!/bin/sh
# Builds the program in a folder of its own whose release code hash is the one in the given
# file, for the checks that need the release's hooks: release_key_build.sh <source> <folder>
# <hash file>. Two jobs, the CI's flags, no tests.
set -eu
source_dir=$1
build_dir=$2
hash=$(cat "$3")
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMOR_SANITIZE=ON -DVELMOR_WERROR=ON -DVELMOR_TESTS=OFF \
  -DVELMOR_RELEASE_CODE_HASH="$hash" >/dev/null
ninja -C "$build_dir" -j2 velmor-main
