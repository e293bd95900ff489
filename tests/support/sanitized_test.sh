#!/bin/sh
# Runs one test program of a sanitizer build. A finding ends a process with an exit code no test
# expects for another reason; each process writes its report to a file in a folder of this run's
# own, which the test program reads back after each test for the processes it started, and what
# is left at the end (the program's own report) is printed here.
reports=$(mktemp -d "${TMPDIR:-/tmp}/torva-sanitizer.XXXXXX") || exit 1
common="exitcode=86:log_path=$reports/report"
export ASAN_OPTIONS="$common${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="$common:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="$common${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
status=$?
for report in "$reports"/report.*; do
    [ -e "$report" ] || continue
    echo "sanitizer report of process ${report##*.}:" >&2
    cat "$report" >&2
    status=86
done
rm -rf "$reports"
exit $status
