#!/usr/bin/env bash
# Runs tools/valgrind-sample.R (every design, every registered routine) under valgrind memcheck
# against the installed package and fails unless memcheck reports no error.
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}
if ! command -v valgrind > /dev/null; then
  echo "valgrind: installing valgrind (Debian package)"
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y valgrind > /dev/null 2>&1 || { apt-get update > /dev/null 2>&1 &&
      apt-get install -y valgrind > /dev/null 2>&1; }
  fi
  command -v valgrind > /dev/null || { echo "valgrind: valgrind is not available" >&2; exit 1; }
fi
log=${TMPDIR:-/tmp}/dosewright-valgrind.log
start=$(date +%s)
set +e
"$R" --vanilla -q -d "valgrind --tool=memcheck --error-exitcode=42 --log-file=$log" \
  -f tools/valgrind-sample.R > "${log}.out" 2>&1
status=$?
set -e
end=$(date +%s)
tail -3 "${log}.out"
errors=$(grep -E 'ERROR SUMMARY: [0-9]+ errors' "$log" | tail -1 | sed -E 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/')
echo "valgrind: $((end - start)) s"
if [ "$status" -ne 0 ] || [ "${errors:-x}" != "0" ]; then
  grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|Syscall|Source and)' -A8 "$log" | head -80
  echo "valgrind: FAILED: ${errors:-unknown} memcheck errors; exit status $status (log: $log)"
  exit 1
fi
echo "valgrind: 0 memcheck errors over a sample of every design"
