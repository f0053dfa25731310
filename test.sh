#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (Debug, -O1,
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR=1
# Relative paths in the cache key, so that a fresh clone elsewhere still hits.
export CCACHE_BASEDIR="$PWD"
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}

BUILD_DIR=build/test
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DVZ_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$(./scripts/build_jobs.sh)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
cd "$BUILD_DIR"
ctest --output-on-failure --no-tests=error -j "$jobs"
