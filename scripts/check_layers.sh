#!/usr/bin/env bash
# Checks the component stack on every C and C++ file of the tree:
#   - a component includes no component above it (nor a sibling at its own level);
#   - a target includes only components it links, directly or through what it links;
#   - no file under a src/ folder but a test (*_test.cpp) includes a test-only file (one under a
#     testing/ folder, the root's or a component's).
# Usage: scripts/check_layers.sh [configured build folder, default build/test]
# The link graph comes from CMake (--graphviz) of that folder, which must be configured with the
# tests on. Components whose folder has no sources yet have nothing to check.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
[ -f "$build/CMakeCache.txt" ] || { echo "check_layers: $build is not a configured build folder" >&2; exit 2; }

# The stack, lowest first: folder, target, level. A component may include only components of a
# lower level. Test-only libraries have no level ("-"): only the link rule applies to them and
# to what includes them. A component's testing/ folder of headers alone names the component's
# library, which what includes it must link; one with a library of its own names that library.
# Longer folders come before the folders that hold them.
stack='
velmor-base/testing     velmor-base              -
velmor-base             velmor-base              1
velmor-fs/testing       velmor-fs                -
velmor-fs               velmor-fs                2
velmor-cpu/testing      velmor-cpu-testing       -
velmor-cpu              velmor-cpu               2
velmor-memory           velmor-memory            3
castforge/abi           castforge-abi            4
velmor-gpu/testing      velmor-gpu-testing       -
velmor-gpu              velmor-gpu               5
velmor-aot/testing      velmor-aot               -
velmor-aot              velmor-aot               5
velmor-vulkan/testing   velmor-vulkan-testing    -
velmor-vulkan           velmor-vulkan            6
velmor-present          velmor-present           7
velmor-core/testing     velmor-core              -
velmor-core             velmor-core              7
castforge/testing       castforge                -
castforge               castforge                8
qel-common/testing      qel-testing-game-world   -
qel-common              qel-common               8
velmor-main/testing     velmor-main-testing      -
velmor-main             velmor-main              10
velmor/testing          velmor                   -
velmor                  velmor                   9
testing/fixtures        velmor-testing-fixtures  -
testing/allocations     velmor-testing-allocations -
testing/guest           velmor-guest             -
testing/pictures        velmor-testing-pictures  -
testing/shader_asm      velmor-shader-asm        -
testing/renderer        velmor-testing-renderer  -
testing/titles          velmor-fixture-titles    -
testing/kernel_titles   velmor-kernel-titles     -
testing/title_files     velmor-title-files       -
testing/draws           velmor-testing-draws     -
testing/display         velmor-testing-display   -
testing/ui              velmor-testing-ui        -
testing/vulkan          velmor-testing-vulkan    -
testing/gpu             velmor-testing-gpu       -
testing/glsl            velmor-testing-glsl      -
testing/native/harness  velmor-testing-native-harness -
testing/native          velmor-testing-native    -
'

graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
(cd "$build" && cmake --graphviz="$graph/deps.dot" . >/dev/null)

cd "$root"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  '*.cpp' '*.hpp' '*.h' '*.c' | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "check_layers: no sources" >&2; exit 2; }

# "file<TAB>included path" for every quoted include.
includes=$(grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "${files[@]}" |
  sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]*)".*/\1\t\2/' || true)

awk -v stack="$stack" -F'\t' '
  function component(path,   i) {
    for (i = 1; i <= n; ++i) {
      if (index(path, dir[i] "/") == 1) return i;
    }
    return 0;
  }
  function reaches(from, to,   queue, seen, head, tail, cur, k) {
    if (from == to) return 1;
    head = 1; tail = 1; queue[1] = from; seen[from] = 1;
    while (head <= tail) {
      cur = queue[head++];
      for (k = 1; k <= nedge[cur]; ++k) {
        if (edge[cur, k] == to) return 1;
        if (!(edge[cur, k] in seen)) { seen[edge[cur, k]] = 1; queue[++tail] = edge[cur, k]; }
      }
    }
    return 0;
  }
  function is_test(file) { return file ~ /_test\.cpp$/; }
  function test_only(path) { return path ~ /^testing\// || path ~ /\/testing\//; }
  # The target that compiles a file of component c: for the testing/ folder of a component,
  # its test-only library where it has one, else the test executable of the component; its test
  # executable for *_test.cpp, its benchmark executable for bench/, the tool named after the
  # file for tools/x_y.cpp (<target>-x-y), the allocation-counting program for x_allocations/
  # (<target>-x-allocations), none for fuzz/ (the fuzz targets are checked by level only).
  function owner(file, c,   tool) {
    if (file ~ /\/fuzz\//) return "";
    if (holder[c] > 0) return (target[c] == target[holder[c]]) ? target[c] "-tests" : target[c];
    if (match(file, /\/tools\/[a-z0-9_]+\.cpp$/)) {
      tool = substr(file, RSTART + 7, RLENGTH - 11);
      gsub(/_/, "-", tool);
      return target[c] "-" tool;
    }
    if (match(file, /\/[a-z_]+_allocations\/[a-z_]+_test\.cpp$/)) {
      tool = substr(file, RSTART + 1);
      sub(/\/.*/, "", tool);
      gsub(/_/, "-", tool);
      return target[c] "-" tool;
    }
    if (is_test(file)) return target[c] "-tests";
    if (file ~ /\/bench\//) return target[c] "-bench";
    return target[c];
  }
  BEGIN {
    n = 0;
    count = split(stack, lines, "\n");
    for (i = 1; i <= count; ++i) {
      if (split(lines[i], f, " ") == 3) { ++n; dir[n] = f[1]; target[n] = f[2]; level[n] = f[3]; }
    }
    # The component that holds each testing/ folder of a component.
    for (i = 1; i <= n; ++i) {
      holder[i] = 0;
      if (dir[i] !~ /.\/testing$/) continue;
      for (j = 1; j <= n; ++j) {
        if (dir[j] "/testing" == dir[i]) holder[i] = j;
      }
    }
  }
  FNR == NR {
    # Graph edges: lines ending in "// from -> to".
    if (match($0, /\/\/ [^ ]+ -> [^ ]+$/)) {
      split(substr($0, RSTART + 3), e, " -> ");
      if (!((e[1], e[2]) in has)) { has[e[1], e[2]] = 1; edge[e[1], ++nedge[e[1]]] = e[2]; }
      known[e[1]] = 1;
    }
    next;
  }
  {
    file = $1; inc = $2;
    if (file ~ /(^|\/)src\// && !is_test(file) && test_only(inc)) {
      printf "%s: includes %s, a test-only file, but is no test\n", file, inc;
      ++bad;
    }
    from = component(file); to = component(inc);
    if (from == 0 || to == 0 || from == to) next;
    if (level[from] != "-" && level[to] != "-" && level[to] + 0 >= level[from] + 0) {
      printf "%s: includes %s of %s, which is not below %s\n", file, inc, dir[to], dir[from];
      ++bad;
    }
    t = owner(file, from);
    if (t != "" && (t in known) && !reaches(t, target[to])) {
      printf "%s: includes %s, but %s does not link %s\n", file, inc, t, target[to];
      ++bad;
    }
  }
  END {
    if (bad > 0) { printf "check_layers: %d include(s) break the stack\n", bad; exit 1; }
    print "check_layers: the stack holds";
  }
' "$graph/deps.dot" <(printf '%s\n' "$includes")
