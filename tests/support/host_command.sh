#!/bin/sh
# Runs a host command for a test under Wine and then leaves its exit status in a marker file.
# Wine hands a Windows program no usable handle for a host program it starts, so the marker
# is how the test learns that the command has ended.
#   host_command.sh MARKER PROGRAM [ARGUMENTS...]
marker=$1
shift
"$@"
status=$?
echo "$status" >"$marker.part" && mv "$marker.part" "$marker"
