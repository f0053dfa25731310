#!/usr/bin/env bash
# Prints how many compile jobs this machine can run at once: one per core, but no more than the
# available memory allows (a sanitized test file of the app takes 2 GiB to 2.3 GiB at its peak), so
# that a cold build never runs the machine out of memory: with too many at once it stops making
# progress long before anything is killed.
set -euo pipefail
cores=$(nproc)
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
by_memory=$(( avail_kib / (2304 * 1024) ))
jobs=$cores
if [ "$by_memory" -lt "$jobs" ]; then jobs=$by_memory; fi
if [ "$jobs" -lt 1 ]; then jobs=1; fi
echo "$jobs"
