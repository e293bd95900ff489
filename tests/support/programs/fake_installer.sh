#!/bin/sh
# Stands in for the installer of a new version: notes, one a line, the arguments it was started
# with in a file beside itself, and ends before the bytes that follow this script in its container.
printf '%s\n' "$@" > "$0.args"
exit 0
