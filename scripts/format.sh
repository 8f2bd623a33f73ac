#!/usr/bin/env bash
# Formats the tree's C++ sources (the tracked *.cpp and *.h files) with
# .clang-format, in place.
#   bash scripts/format.sh            format every file
#   bash scripts/format.sh FILE...    format the files named
#   bash scripts/format.sh --check    change nothing; list the files that
#                                     differ from the style, exit 1 if any
set -u
# Files named are taken from the caller's folder; the style file and the
# file list from the tree's.
named=()
for a in "$@"; do
  [[ $a == --check || $a == /* ]] && named+=("$a") || named+=("$PWD/$a")
done
set -- "${named[@]}"
cd "$(dirname "$0")/.." || exit 1
command -v clang-format >/dev/null 2>&1 ||
  { echo "format.sh: clang-format is not installed (Debian package clang-format)" >&2; exit 2; }

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if ((check)); then
  differ=0
  for f in "${files[@]}"; do
    clang-format --style=file:.clang-format "$f" | cmp -s - "$f" || { echo "$f"; differ=1; }
  done
  exit $differ
fi
# Each file is written only when its formatted text is complete.
for f in "${files[@]}"; do
  tmp=$(mktemp "$f.format.XXXXXX") || exit 1
  if clang-format --style=file:.clang-format "$f" > "$tmp"; then
    cmp -s "$tmp" "$f" || cat "$tmp" > "$f"
    rm -f "$tmp"
  else
    rm -f "$tmp"
    echo "format.sh: clang-format failed on $f" >&2
    exit 1
  fi
done
