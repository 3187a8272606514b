#!/usr/bin/env bash
# Builds an instrumented copy of the package (AddressSanitizer and UndefinedBehaviorSanitizer) in a
# scratch directory, runs the whole test suite with it, and fails unless the sanitizers reported
# nothing. The working tree's own objects are left alone (the copy is built from clean sources).
# Usage: tools/sanitize.sh [scratch dir]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=${1:-${TMPDIR:-/tmp}/dosewright-sanitize}
RSCRIPT=${RSCRIPT:-Rscript}
R=${R:-R}

ASAN_RT=$(${CXX:-g++} -print-file-name=libasan.so)
if [ ! -e "$ASAN_RT" ] || [ "$ASAN_RT" = "libasan.so" ]; then
  echo "sanitize: the compiler's AddressSanitizer runtime (libasan.so) was not found" >&2
  exit 1
fi
ASAN_RT=$(readlink -f "$ASAN_RT")

rm -rf "$WORK"
mkdir -p "$WORK/pkg" "$WORK/lib" "$WORK/logs"
# Clean sources only: no objects from an ordinary build.
tar -C "$ROOT" --exclude='*.o' --exclude='*.so' --exclude='.git' -cf - DESCRIPTION NAMESPACE R src \
  tests tools $( [ -d inst ] && echo inst ) | tar -C "$WORK/pkg" -xf -

cat > "$WORK/Makevars" <<'MK'
SAN = -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
CXXFLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
CFLAGS = -g -O1 $(SAN)
LDFLAGS = $(SAN)
MK

start=$(date +%s)
echo "sanitize: building the instrumented copy in $WORK"
R_MAKEVARS_USER="$WORK/Makevars" "$R" CMD INSTALL --no-multiarch --no-test-load -l "$WORK/lib" \
  "$WORK/pkg" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; exit 1; }
grep -q -- '-fsanitize=address' "$WORK/install.log" || {
  echo "sanitize: the copy was not compiled with the sanitizers" >&2; exit 1; }
built=$(date +%s)

# R itself is not instrumented: the runtime is preloaded. Leaks are not checked (R frees its heap
# at exit only in part); every report goes to a log file of its own.
export LD_PRELOAD="$ASAN_RT"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$WORK/logs/asan:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$WORK/logs/ubsan"
set +e
(cd "$WORK/pkg" && R_LIBS="$WORK/lib" "$RSCRIPT" tools/run-tests.R) 2>&1 | tee "$WORK/tests.log"
status=${PIPESTATUS[0]}
set -e
unset LD_PRELOAD
end=$(date +%s)

reports=$(cat "$WORK"/logs/* 2>/dev/null | grep -c -E 'ERROR: AddressSanitizer|runtime error:' || true)
if [ "$reports" -gt 0 ]; then
  cat "$WORK"/logs/* | head -100
fi
echo "sanitize: build $((built - start)) s, tests $((end - built)) s"
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
  echo "sanitize: FAILED: $reports sanitizer reports; test run exit status $status"
  exit 1
fi
echo "sanitize: 0 sanitizer reports (AddressSanitizer, UndefinedBehaviorSanitizer) over the whole test suite"
