#!/usr/bin/env bash
# The Linux build and every unit and end-to-end test, in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "${launcher[@]}" "$@"
cmake --build build -j2
cd build
ctest --output-on-failure -j2
