#!/usr/bin/env bash
# The Windows build (build-win64/, cross-compiled, dependencies from their
# cache or rebuilt on a miss), its unit tests under Wine through CTest, and
# the end-to-end test of the Windows programs under Wine against the Linux
# simulator. Prints the time of each part.
set -euo pipefail
cd "$(dirname "$0")/../.."

start=$SECONDS
bash scripts/build-windows
built=$SECONDS

# The end-to-end test runs the Linux simulator and encodes with the Linux
# program: built here when the Linux stage has not (same flags, same cache).
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
[[ -f build/CMakeCache.txt ]] ||
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build -j2 --target QuorixVigilux QuorixTandemSim
linux=$SECONDS

source scripts/windows/wine-env.sh
trap wine_stop EXIT
wine_start
ready=$SECONDS

# Under load Wine now and then fails to start a program at all (no output,
# no time); such a test runs once more.
(cd build-win64 && ctest --output-on-failure -j2 --timeout 120 --repeat until-pass:2)
tested=$SECONDS

timeout 600 python3 tests/windows/wine_e2e_test.py
# The service under Wine's service control manager, then the installer:
# both restart the Wine server and use the prefix's own folders.
timeout 300 python3 tests/windows/wine_service_test.py
timeout 300 python3 tests/windows/wine_installer_test.py
ended=$SECONDS

echo "windows: build $((built - start)) s, Linux programs $((linux - built)) s, Wine ready $((ready - linux)) s," \
    "unit tests $((tested - ready)) s, end to end, service and installer $((ended - tested)) s; stage $((ended - start)) s"
