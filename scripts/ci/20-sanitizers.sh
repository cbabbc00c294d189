#!/usr/bin/env bash
# The unit and end-to-end tests under AddressSanitizer and UBSan (build-asan/),
# then the thread-heavy tests under ThreadSanitizer (build-tsan/): the bus,
# base (the logger and the thread primitives), the boards and the device
# link, the alarm server and the board worker, the event sinks' writer
# threads and the SMTP client's concurrency. Only what those tests need is
# built (no benchmarks, no fuzz targets), through ccache when it is there.
# Each part prints its time.
set -uo pipefail
cd "$(dirname "$0")/../.."

# As scripts/run-tests sets it: paths relative to the checkout, so that every
# checkout shares the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
else
    echo "ccache not found: the sanitizer builds start cold" >&2
fi

# -O1 with line tables only: reports keep their file and line, and a build
# from a cold cache takes well under half the time of -O2 -g.
configure() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_BUILD_TESTS=ON \
        -DQV_BUILD_BENCHMARKS=OFF -DQV_FUZZ=OFF "${launcher[@]}" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        "${@:2}" >/dev/null
}

start=$SECONDS
part=$SECONDS
lap() {
    echo "$1: $((SECONDS - part)) s"
    part=$SECONDS
}

failed=0
configure build-asan -DQV_SANITIZE_ADDRESS=ON || exit 1
# Everything the tests need: the end-to-end tests also start the programs
# and the helper programs.
cmake --build build-asan -j2 >build-asan/build.log 2>&1 || { tail -40 build-asan/build.log; exit 1; }
lap "asan build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd build-asan && ctest --output-on-failure -j2 --timeout 600) >build-asan/ctest.log 2>&1 || failed=1
grep -E "tests passed|tests failed|^\s+[0-9]+ - " build-asan/ctest.log
((failed)) && grep -m40 -E "ERROR: AddressSanitizer|runtime error|ERROR: LeakSanitizer|Failure|FAILED" build-asan/ctest.log
lap "asan tests"

configure build-tsan -DQV_SANITIZE_THREAD=ON || exit 1
tsan_tests=(qv_bus_tests qv_base_tests qv_boards_tests qv_server_tests qv_events_tests qv_mail_tests
            board_worker_test link_client_test link_notify_test)
cmake --build build-tsan -j2 --target "${tsan_tests[@]}" >build-tsan/build.log 2>&1 ||
    { tail -40 build-tsan/build.log; exit 1; }
lap "tsan build"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
run_tsan() {
    local test=$1 binary
    binary=$(find build-tsan -type f -name "$test" -perm -u+x | head -1)
    if [[ -z "$binary" ]]; then
        echo "tsan: $test was not built"
        return 1
    fi
    if ! "$binary" --gtest_brief=1 >"build-tsan/$test.log" 2>&1; then
        echo "tsan: $test failed (build-tsan/$test.log)"
        grep -m20 -E 'WARNING: ThreadSanitizer|FAILED|Failure' "build-tsan/$test.log"
        return 1
    fi
    echo "tsan: $test passed ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "build-tsan/$test.log"))"
}
# Two at a time, as ctest runs the others; a failure leaves its mark.
rm -f build-tsan/failed
for test in "${tsan_tests[@]}"; do
    { run_tsan "$test" || touch build-tsan/failed; } &
    while (($(jobs -rp | wc -l) >= 2)); do wait -n; done
done
wait
[[ -e build-tsan/failed ]] && failed=1
lap "tsan tests"
echo "sanitizer stage: $((SECONDS - start)) s"
exit $failed
