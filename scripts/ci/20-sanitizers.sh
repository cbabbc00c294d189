#!/usr/bin/env bash
# The unit and end-to-end tests under AddressSanitizer and UBSan (build-asan/),
# then the thread-heavy tests (bus, logger and threads, boards and the device
# link, the alarm server) under ThreadSanitizer (build-tsan/). Only the
# programs and tests are built, not the benchmarks.
set -uo pipefail
cd "$(dirname "$0")/../.."

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

# The test programs of a configured build (their programs come with them).
test_targets() {
    ninja -C "$1" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_tests\?\): phony$/\1/p' | sort -u
}

configure() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${@:2}" >/dev/null
}

failed=0
start=$SECONDS
configure build-asan -DQV_SANITIZE_ADDRESS=ON || exit 1
mapfile -t targets < <(test_targets build-asan)
cmake --build build-asan -j2 --target "${targets[@]}" || exit 1
echo "asan build: $((SECONDS - start)) s"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd build-asan && ctest --output-on-failure -j2 --timeout 600) || failed=1
echo "asan tests: $((SECONDS - start)) s"

tsan_start=$SECONDS
configure build-tsan -DQV_SANITIZE_THREAD=ON || exit 1
tsan_tests=(qv_bus_tests qv_base_tests qv_boards_tests qv_server_tests board_worker_test link_client_test link_notify_test)
cmake --build build-tsan -j2 --target "${tsan_tests[@]}" || exit 1
echo "tsan build: $((SECONDS - tsan_start)) s"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for test in "${tsan_tests[@]}"; do
    binary=$(find build-tsan -type f -name "$test" -perm -u+x | head -1)
    if ! "$binary" --gtest_brief=1 >"build-tsan/$test.log" 2>&1; then
        echo "tsan: $test failed"
        grep -m20 -E 'WARNING: ThreadSanitizer|FAILED|Failure' "build-tsan/$test.log"
        failed=1
    else
        echo "tsan: $test passed"
    fi
done
echo "sanitizer stage: $((SECONDS - start)) s (tsan $((SECONDS - tsan_start)) s)"
exit $failed
