#!/bin/sh
# A launcher that writes FLOOD_STDOUT_BYTES bytes to standard output and FLOOD_STDERR_BYTES
# bytes to standard error before it becomes the tool, so a test can put a stream at an exact
# size ahead of whatever the tool writes.
head -c "${FLOOD_STDOUT_BYTES:-0}" /dev/zero | tr '\0' o
head -c "${FLOOD_STDERR_BYTES:-0}" /dev/zero | tr '\0' e >&2
exec "$@"
