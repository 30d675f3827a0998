#!/usr/bin/env bash
# Every manual page of the tree (man/*.1 and the examples' pages) passes `mandoc -Tlint`
# without a warning; skipped when mandoc is not installed.
set -uo pipefail
src="${1:?usage: $0 SRC_DIR}"
if ! command -v mandoc >/dev/null 2>&1; then
  echo "SKIP: mandoc is not installed (scripts/deps installs it)"
  exit 0
fi
shopt -s nullglob
pages=("$src"/man/*.1 "$src"/examples/*/*.1)
if [ "${#pages[@]}" -eq 0 ]; then
  echo "no manual pages found under $src/man"
  exit 0
fi
failed=0
for page in "${pages[@]}"; do
  # -W warning: style notes are not faults; warnings and errors are.
  if out="$(mandoc -Tlint -W warning "$page" 2>&1)" && [ -z "$out" ]; then
    echo "ok   ${page#"$src"/}"
  else
    echo "FAIL ${page#"$src"/}"
    printf '%s\n' "$out" | sed 's/^/    /'
    failed=1
  fi
done
exit "$failed"
