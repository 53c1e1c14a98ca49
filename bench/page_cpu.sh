#!/usr/bin/env bash
# The page's processor cost during whole runs (bench/page_cpu.js): --rounds N,
# --only scan|benchmark.
exec "$(dirname "$0")/loopback_node.sh" page_cpu.js "$@"
