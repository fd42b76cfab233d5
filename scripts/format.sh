#!/usr/bin/env bash
# Formats every C and C++ file under Source, tests, tools, bench and fuzz with the root
# .clang-format, through Debian's clang-format-14 (another version lays some lines out otherwise).
#
#   scripts/format.sh           rewrites the files that are not formatted
#   scripts/format.sh --check   changes nothing; names each line that would change and exits 1 when
#                               any would
#
# Only the files git knows (a build folder or a scratch file is never touched); outside a git work
# tree, every such file in those folders.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=format
case "${1:-}" in
    "") ;;
    --check) mode=check ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format="${KAVREL_CLANG_FORMAT:-clang-format-14}"
command -v "$clang_format" > /dev/null || { echo "format.sh: no $clang_format (scripts/install-deps.sh installs it)" >&2; exit 2; }

folders=(Source tests tools bench fuzz)
pattern='\.(c|cc|cpp|h|hpp|inl|mm)$'

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${folders[@]}" | grep -E "$pattern")
else
    mapfile -t files < <(find "${folders[@]}" -type f | grep -E "$pattern" | sort)
fi

if [ "$mode" = check ]; then
    # One warning per line that differs, with its file and line; -Werror makes them fail.
    printf '%s\0' "${files[@]}" | xargs -0 -n 25 -P "${KAVREL_JOBS:-$(nproc)}" \
        "$clang_format" --style=file --dry-run -Werror --ferror-limit=3 \
        || { echo "format.sh: not formatted as .clang-format says: run scripts/format.sh" >&2; exit 1; }
    echo "format.sh: ${#files[@]} files formatted"
else
    printf '%s\0' "${files[@]}" | xargs -0 -n 25 -P "${KAVREL_JOBS:-$(nproc)}" "$clang_format" --style=file -i
fi
