#!/usr/bin/env bash
# Checks (default, or "check") or fixes ("fix") the C and C++ formatting with
# the pinned clang-format and the repository's .clang-format.
#   scripts/format.sh           list the files that differ; exit 1 if any
#   scripts/format.sh fix       rewrite them in place
#   scripts/format.sh fix FILE  only the given files
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "format: $CLANG_FORMAT not found (scripts/setup.sh installs it)" >&2
  exit 2
fi
mode="${1:-check}"
shift || true

files=()
if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files, without what .gitignore hides (build folders, node_modules).
  while IFS= read -r f; do [ -f "$f" ] && files+=("$f"); done < <(
    git ls-files -co --exclude-standard -- '*.cpp' '*.cc' '*.h' '*.hpp' '*.c')
else
  while IFS= read -r f; do files+=("$f"); done < <(
    find app bench lib tests \( -name node_modules -o -name 'build*' \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' \) -print)
fi
[ ${#files[@]} -gt 0 ] || exit 0

case "$mode" in
  check)
    # One clang-format run over every file; it names each deviation as FILE:LINE:COL.
    out="$(printf '%s\0' "${files[@]}" | xargs -0 "$CLANG_FORMAT" --dry-run --Werror 2>&1)" || true
    bad="$(printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)"
    if [ -n "$bad" ] || printf '%s\n' "$out" | grep -q .; then
      echo "format: files differ from $CLANG_FORMAT; run scripts/format.sh fix:" >&2
      if [ -n "$bad" ]; then printf '  %s\n' $bad >&2; else printf '%s\n' "$out" >&2; fi
      exit 1
    fi
    echo "format: ${#files[@]} files as $CLANG_FORMAT formats them"
    ;;
  fix)
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" -i
    ;;
  *)
    echo "usage: scripts/format.sh [check|fix [FILE...]]" >&2
    exit 2
    ;;
esac
