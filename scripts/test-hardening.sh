#!/bin/sh
# Runs each fuzzer in fuzz/ for a short fixed time from its seeds, then the
# unit, integration and call tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checks on). Each build has a folder of its
# own: build-fuzz/ (clang) and build-asan/.
#   QUILLMERE_FUZZ_SECONDS  seconds per fuzzer (default 20)
# A crashing input is kept in build-fuzz/fuzz-artifacts/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
fuzz_build=${QUILLMERE_FUZZ_BUILD_DIR:-$root/build-fuzz}
asan_build=${QUILLMERE_ASAN_BUILD_DIR:-$root/build-asan}
seconds=${QUILLMERE_FUZZ_SECONDS:-20}
jobs=$(nproc)

fuzzers="fuzz_messages fuzz_session_records fuzz_audio_preferences fuzz_signal_roster
fuzz_ice_candidate fuzz_ice_servers fuzz_track_ids fuzz_addresses"
sanitized_tests="tst_api tst_session tst_messages tst_keychain tst_live_session
tst_unread tst_audiopreferences tst_call tst_callmedia tst_callaudio tst_callshell tst_voicecontrols"

# Sanitizer reports stop the program; leaks of the platform libraries are
# suppressed (see the file for why each is there).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== fuzzers: build"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMERE_BUILD_FUZZERS=ON -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_WITH_DEVSERVER=OFF >/dev/null
cmake --build "$fuzz_build" --target quillmere_fuzzers --parallel "$jobs"

failed=""
artifacts="$fuzz_build/fuzz-artifacts"
mkdir -p "$artifacts"
for fuzzer in $fuzzers; do
    echo "== $fuzzer: ${seconds} s"
    # New inputs go to a scratch folder; the committed seeds stay as they are.
    scratch=$(mktemp -d)
    if ! "$fuzz_build/fuzz/$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$fuzzer-" "$scratch" "$root/fuzz/corpus/$fuzzer" 2>"$scratch.log"; then
        tail -n 60 "$scratch.log"
        failed="$failed $fuzzer"
    else
        grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)" "$scratch.log" || true
    fi
    rm -rf "$scratch" "$scratch.log"
done

echo "== sanitizer tests: build"
cmake -S "$root" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_SANITIZE=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$asan_build" --parallel "$jobs" --target $sanitized_tests
pattern=$(echo $sanitized_tests | sed 's/ /|/g')
if ! (cd "$asan_build" && ctest --output-on-failure --timeout 900 -R "^($pattern)\$"); then
    failed="$failed sanitizer-tests"
fi

if [ -n "$failed" ]; then
    echo "hardening failed:$failed"
    exit 1
fi
echo "hardening passed"
