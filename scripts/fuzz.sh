#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (plus AddressSanitizer and UBSan) in
# build/fuzz and runs each one, one after another, for SECONDS (default 60).
#
#   scripts/fuzz.sh [--merge] [--no-build] [SECONDS] [TARGET...]
#
# Targets: firmware_loader frame_extract protocol_steps rx_path (default: all).
# Inputs the fuzzer finds go to build/fuzz/corpus/<target>; fuzz/corpus/<target> (the
# corpus kept in the tree, replayed by the tests) is read but only changed with
# --merge, which adds the new inputs that reach code the kept corpus does not.
# SECONDS 0 skips the fuzzing: `scripts/fuzz.sh --no-build --merge 0` only merges.
# Crashes land in build/fuzz/artifacts/<target>/, logs in build/fuzz/logs/ (the
# figures of the last run of a target stay in its log when SECONDS is 0).
# One fuzzing process at a time: the runs use one core.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(firmware_loader frame_extract protocol_steps rx_path)
seconds=60
merge=0
build=1
targets=()
for arg in "$@"; do
    case $arg in
    --merge) merge=1 ;;
    --no-build) build=0 ;;
    -h | --help)
        awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
        exit 0
        ;;
    *[!0-9]*) targets+=("$arg") ;;
    *) seconds=$arg ;;
    esac
done
if ((${#targets[@]} == 0)); then
    targets=("${all_targets[@]}")
fi

# Longest input each target is given: enough for several records, or a whole
# conversation with the device.
declare -A max_len=([firmware_loader]=8192 [frame_extract]=2048 [protocol_steps]=4096 [rx_path]=4096)

out=build/fuzz
if ((build)); then
    bash scripts/install-deps.sh build test
    # Every library is instrumented for coverage; only the targets link libFuzzer.
    cmake -S . -B "$out" -G Ninja \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
        -DKESTO_FUZZ_ENGINE=libfuzzer -DKESTO_BUILD_UI=OFF -DKESTO_BUILD_TESTS=OFF -DKESTO_BUILD_BENCH=OFF \
        -DKESTO_WERROR=OFF >/dev/null
    cmake --build "$out" --target kesto_fuzz -j "${KESTO_JOBS:-2}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$out/logs"
status=0
summary=()
for t in "${targets[@]}"; do
    bin=$out/fuzz/fuzz_$t
    if [[ ! -x $bin ]]; then
        echo "fuzz: no target $t (known: ${all_targets[*]})" >&2
        status=2
        continue
    fi
    work=$out/corpus/$t
    artifacts=$out/artifacts/$t
    log=$out/logs/$t.log
    mkdir -p "$work" "$artifacts"
    dict=()
    if [[ -f fuzz/$t.dict ]]; then
        dict=("-dict=fuzz/$t.dict")
    fi
    rc=0
    if ((seconds > 0)); then
        echo "=== $t: ${seconds}s (log: $log)"
        "$bin" "$work" "fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 ||
            rc=$?
    fi
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' "$log" | tail -1)
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' "$log" | tail -1)
    corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' "$log" | tail -1)
    if ((rc != 0)); then
        status=1
        echo "!!! $t failed (exit $rc); see $log and $artifacts/" >&2
        grep -E 'ERROR|invariant broken|runtime error|SUMMARY' "$log" | head -5 >&2 || true
    fi
    summary+=("$t: runs=${runs:-?} exec/s=${speed:-?} cov=${cov:-?} ft=${ft:-?} corpus=${corp:-?} exit=$rc")
    [[ -n $done_line ]] && echo "$done_line"

    if ((merge && rc == 0)); then
        before=$(find "fuzz/corpus/$t" -type f | wc -l)
        "$bin" -merge=1 -max_len="${max_len[$t]:-4096}" "fuzz/corpus/$t" "$work" >"$out/logs/$t.merge.log" 2>&1
        after=$(find "fuzz/corpus/$t" -type f | wc -l)
        echo "merged $((after - before)) new inputs into fuzz/corpus/$t"
    fi
done

echo "=== summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $status
