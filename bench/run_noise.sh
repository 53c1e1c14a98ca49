#!/usr/bin/env bash
# How far figures and scores move between runs with nothing changed in between
# (bench/run_noise.js): --runs N, --size MB, --only scan|benchmark.
exec "$(dirname "$0")/loopback_node.sh" run_noise.js "$@"
