#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the server.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR=1
# Relative paths in the cache key, so that a fresh clone elsewhere still hits.
export CCACHE_BASEDIR="$PWD"

BUILD_DIR=build/release
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_BUILD_TESTS=OFF -DVZ_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(./scripts/build_jobs.sh)" --target veradazud-server

exec "$BUILD_DIR/app/veradazud-server" "$@"
