#!/usr/bin/env bash
# The Windows build (build-win64/, cross-compiled, dependencies from their
# cache) and its unit tests and end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

start=$SECONDS
bash scripts/build-windows
built=$SECONDS

source scripts/windows/wine-env.sh
trap wine_stop EXIT
wine_start
echo "windows: Wine ready in $((SECONDS - built)) s"

tested=$SECONDS
(cd build-win64 && ctest --output-on-failure -j2 --timeout 120)
echo "windows: unit tests under Wine in $((SECONDS - tested)) s"

e2e=$SECONDS
timeout 600 python3 tests/windows/wine_e2e_test.py
echo "windows: end-to-end under Wine in $((SECONDS - e2e)) s"
echo "windows: stage took $((SECONDS - start)) s (build $((built - start)) s)"
