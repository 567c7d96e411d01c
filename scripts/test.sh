#!/bin/sh
# Runs the whole test suite:
#  0. every C and C++ file as clang-format makes it (scripts/check-format.sh);
#  1. the normal build (gcc): every test, the umockdev ones under umockdev-wrapper;
#     then the tests of the install (label `install`) again in a build configured
#     as docs/service.md's quick start does, with the prefix /usr (on Debian its
#     library and cosapi.pc go to lib/<multiarch>), build-usr/;
#  2. the sanitizer build (clang, AddressSanitizer + UndefinedBehaviorSanitizer):
#     the pure unit tests, then every libFuzzer target for a fixed number of runs,
#     the targets side by side (scripts/fuzz-one.sh);
#  3. a ThreadSanitizer build of the tests that run threads of their own.
# Every build treats compiler warnings as errors.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_runs=${FUZZ_RUNS:-20000}

sh scripts/check-format.sh

# The normal build and the one for /usr compile the same files with the same
# flags: with ccache (where it is installed) the second takes the first's
# objects, whatever directory the checkout is in.
launcher=""
if command -v ccache > /dev/null; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  CCACHE_BASEDIR=$(pwd)
  CCACHE_NOHASHDIR=1
  export CCACHE_BASEDIR CCACHE_NOHASHDIR
fi

# shellcheck disable=SC2086 # the launcher's options are words
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOSAPI_WERROR=ON $launcher
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# shellcheck disable=SC2086 # the launcher's options are words
cmake -S . -B build-usr -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOSAPI_WERROR=ON -DCOSAPI_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr $launcher
cmake --build build-usr -j "$jobs"
ctest --test-dir build-usr --output-on-failure -j "$jobs" -L install

CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCOSAPI_SANITIZE=ON -DCOSAPI_FUZZ=ON -DCOSAPI_WERROR=ON -DCOSAPI_BUILD_BENCH=OFF
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs"

# Every libFuzzer target runs for a fixed number of runs from its committed corpus
# (scripts/fuzz-one.sh), the targets side by side, one a processor; xargs fails when one of
# them did.
if [ -s build-san/fuzzers.txt ]; then
  xargs -P "$jobs" -n 1 sh scripts/fuzz-one.sh "$fuzz_runs" < build-san/fuzzers.txt || exit 1
fi

# Threads under ThreadSanitizer: only the test programs with threads of their
# own are built (connections at the function-list seam, no preload, among them
# two connections to one HID module; two connections to one serial module on a
# pseudo-terminal, and calls on threads of their own that meet what such a
# module still owes; the library's locks; prepared SM2 keys and HMAC contexts;
# the operations that span calls, two connections of one process to one
# module or disk on two threads, on the serial road and, under umockdev's
# preload, on the USB roads and SCSI generic; the disk's link shared by the
# connections of a process; the exchanges of one call that depend on each
# other, one transaction on the device, against a second connection on
# another thread: disks, keys, production-control keys and loaders), to keep
# the stage short; they run side by side, as the other stages' tests do. The
# preload works with the ThreadSanitizer runtime; what the testbed's threads
# (uninstrumented GLib and umockdev) do is suppressed
# (tests/umockdev.tsan-suppressions), the library's threads are checked.
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCOSAPI_SANITIZE_THREAD=ON -DCOSAPI_BUILD_BENCH=OFF -DCOSAPI_WERROR=ON
cmake --build build-tsan -j "$jobs" --target flatapi_threads flatapi_handles flatapi_call_bound crypto_sm2 crypto_digest \
  module_e2e_serial_shared module_e2e_serial_debt foundation_mutex module_e2e_serial_owner module_e2e_usb_owner \
  disk_operation_owner disk_link disk_transactions skf_key_transactions prodctrl_transactions module_keys_transactions \
  loaders_e2e_usb loaders_e2e_serial
TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/tests/umockdev.tsan-suppressions" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(flatapi_(threads|handles|call_bound)|crypto_(sm2|digest)|module_e2e_serial_(shared|owner|debt)|module_e2e_usb_owner|disk_(operation_owner|link|transactions)|(skf_key|prodctrl|module_keys)_transactions|loaders_e2e_(usb|serial)|foundation_mutex)$'

echo "all test stages passed"
