#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is formatted as .clang-format says (clang-format 19);
# with --fix, formats them in place. Components without sources have nothing to check.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=${CLANG_FORMAT:-clang-format-19}
command -v "$tool" >/dev/null || { echo "check_format: $tool is missing (scripts/setup.sh deps)" >&2; exit 2; }

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  '*.cpp' '*.hpp' '*.h' '*.c' | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "check_format: no sources" >&2; exit 2; }

if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$tool" -i
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$tool" --dry-run --Werror 2>"$log"; then
  grep -E '^[^ ].*: (error|warning):' "$log" | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /'
  echo "check_format: run scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
