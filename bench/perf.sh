#!/usr/bin/env bash
# The measured performance of KestoFlash, in one go, each figure next to its target.
# Run by hand (never as a test); it takes about two minutes per round.
#
#   bench/perf.sh                 builds build/perf (RelWithDebInfo) and measures
#
# Against kestoflash-sim paced at the line rate (10 bits per byte both ways, no
# answer delay, its usual 1 s erase), it runs a whole programming cycle of the
# built-in image (identification, question answered yes, erase, 943 records,
# read-back, exit):
#   (a) through kestoflash-cli at 115200 baud,
#   (b) through kestoflash-cli at 921600 baud,
#   (c) through the wizard (bench/wizard_run) with the log window open and visible,
#       at 115200 baud;
# and prints for each: programming time (first bit of the first record frame to the
# last bit of the last acknowledgement, from the device's transcript), wire time
# (every byte of that exchange, both ways, x 10 / baud), their ratio, the whole run
# (the device's first request to its last answer), the tool's CPU seconds and CPU
# share over its lifetime, and its peak RSS. With them, the figures that explain a
# ratio: the tool's turnaround per record (last bit of an acknowledgement to the
# first bit of the next record frame; median and p90), how long the machine held
# every thread off its CPU during the run (bench/stall_watch: a virtual machine whose
# host is busy stops all its threads for tens of milliseconds at a time), the records
# such a stall fell on (turnaround over 2 ms, where the tool needs a fraction of a
# millisecond), and the ratio with those records at the mean turnaround of the
# others. Then: the latency from a byte arriving at the port to the byte in RxBuf
# (bench_serial, median and p99), the wizard's CPU share over 10 s idle (median of
# three spans), and the time from starting the wizard to its painted window (median
# of three starts). docs/performance.md holds the figures and what they mean.
#
# Environment:
#   KESTO_BUILD_DIR  build folder (default build/perf)
#   PERF_NO_BUILD=1  use the binaries as they are
#   PERF_RUNS=N      programming runs per case (default 1); the row shows the run
#                    with the median ratio, and every ratio is listed
#   PERF_DISPLAY     offscreen (default) or xvfb: how the wizard is shown
#
# The machine's load and its stalls inflate every figure: the load average is
# printed at the start and at the end, the stalls with every run; measure on a
# quiet machine and repeat.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTO_BUILD_DIR:-build/perf}
runs=${PERF_RUNS:-1}
display=${PERF_DISPLAY:-offscreen}

if [[ ${PERF_NO_BUILD:-0} != 1 ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTO_WERROR=ON >/dev/null
    cmake --build "$build" -j 2 --target kestoflash-cli kestoflash-sim bench_serial perf_transcript \
        wizard_run stall_watch >/dev/null
fi
cli=$build/cli/kestoflash-cli
sim=$build/sim/kestoflash-sim
figures=$build/bench/perf_transcript
wizard=$build/bench/wizard_run
latency=$build/bench/bench_serial
stalls=$build/bench/stall_watch
for binary in "$cli" "$sim" "$figures" "$wizard" "$latency" "$stalls"; do
    [[ -x $binary ]] || { echo "perf.sh: $binary is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
sim_pid=
watch_pid=
xvfb_pid=
cleanup() {
    if [[ -n $sim_pid ]]; then kill -TERM "$sim_pid" 2>/dev/null || true; fi
    if [[ -n $watch_pid ]]; then kill -TERM "$watch_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# One X server for the whole script, so that its start is not counted as the
# wizard's.
if [[ $display == xvfb ]]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $tmp/display ]] && break
        sleep 0.05
    done
    [[ -s $tmp/display ]] || { echo "perf.sh: Xvfb did not start: $(cat "$tmp/xvfb.err")" >&2; exit 1; }
    DISPLAY=":$(cat "$tmp/display")"
    export DISPLAY
fi

now_ns() { date +%s%N; }

# start_sim BAUD TRANSCRIPT: serves in the background; sets sim_pid and port.
start_sim() {
    "$sim" --baud "$1" --transcript "$2" >"$tmp/sim.out" 2>"$tmp/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do
        port=$(sed -n 's/^PORT //p' "$tmp/sim.out")
        [[ -n $port ]] && return 0
        sleep 0.05
    done
    echo "perf.sh: the simulated device did not start: $(cat "$tmp/sim.err")" >&2
    exit 1
}

stop_sim() {
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=
}

# The wizard on the chosen display.
run_wizard() {
    if [[ $display == xvfb ]]; then
        QT_QPA_PLATFORM=xcb "$wizard" "$@"
    else
        QT_QPA_PLATFORM=offscreen "$wizard" "$@"
    fi
}

# value KEY FILE: the value of a key=value line.
value() { sed -n "s/^$1=//p" "$2" | tail -n 1; }

# One programming run; writes key=value lines to the file $3.
# measure_run cli|wizard BAUD OUT
measure_run() {
    local tool=$1 baud=$2 out=$3 transcript=$tmp/transcript.jsonl
    start_sim "$baud" "$transcript"
    "$stalls" >"$tmp/stalls.txt" &
    watch_pid=$!
    if [[ $tool == cli ]]; then
        local t0 t1
        t0=$(now_ns)
        if ! /usr/bin/time -v -o "$tmp/time.txt" "$cli" program --port "$port" --yes >"$tmp/tool.out" 2>&1; then
            echo "perf.sh: kestoflash-cli failed:" >&2
            cat "$tmp/tool.out" >&2
            exit 1
        fi
        t1=$(now_ns)
        local user sys rss
        user=$(sed -n 's/^\s*User time (seconds): //p' "$tmp/time.txt")
        sys=$(sed -n 's/^\s*System time (seconds): //p' "$tmp/time.txt")
        rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$tmp/time.txt")
        {
            echo "cpu_s=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')"
            echo "wall_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
            echo "maxrss_kb=$rss"
        } >"$out"
    else
        local t0
        t0=$(now_ns)
        if ! run_wizard "$port" --t0-ns "$t0" --program >"$tmp/tool.out" 2>&1; then
            echo "perf.sh: wizard_run failed:" >&2
            cat "$tmp/tool.out" >&2
            exit 1
        fi
        local t1
        t1=$(now_ns)
        {
            echo "cpu_s=$(value cpu_s "$tmp/tool.out")"
            echo "wall_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
            echo "maxrss_kb=$(value maxrss_kb "$tmp/tool.out")"
            echo "log_lines=$(value log_lines "$tmp/tool.out")"
        } >"$out"
    fi
    kill -TERM "$watch_pid"
    wait "$watch_pid" || true
    watch_pid=
    cat "$tmp/stalls.txt" >>"$out"
    stop_sim
    "$figures" "$transcript" "$baud" >>"$out"
}

rows=()
row() { rows+=("$(printf '%-46s %22s   %-10s %s' "$1" "$2" "$3" "$4")"); }
# verdict VALUE OP LIMIT: "ok" or "MISSED"
verdict() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= l : v < l; print ok ? "ok" : "MISSED" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
pct() { awk -v c="$1" -v w="$2" 'BEGIN { printf "%.2f", 100 * c / w }'; }

# case_rows LABEL TOOL BAUD RATIO_LIMIT RSS_LIMIT_MB
case_rows() {
    local label=$1 tool=$2 baud=$3 ratio_limit=$4 rss_limit=$5
    local results=() ratios=()
    for i in $(seq "$runs"); do
        measure_run "$tool" "$baud" "$tmp/run-$i.txt"
        results+=("$tmp/run-$i.txt")
        ratios+=("$(value ratio "$tmp/run-$i.txt")")
        echo "  $label, run $i: ratio $(value ratio "$tmp/run-$i.txt"), machine stalls" \
            "$(value stalls "$tmp/run-$i.txt") ($(value stall_ms "$tmp/run-$i.txt") ms, longest" \
            "$(value max_stall_ms "$tmp/run-$i.txt") ms), load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    done
    # The run with the median ratio.
    local pick
    pick=$(for i in "${!ratios[@]}"; do echo "${ratios[$i]} $i"; done | sort -n |
        awk '{ a[NR] = $2 } END { print a[int((NR + 1) / 2)] }')
    local f=${results[$pick]}
    local ratio cpu wall rss share
    ratio=$(value ratio "$f")
    cpu=$(value cpu_s "$f")
    wall=$(value wall_s "$f")
    rss=$(value maxrss_kb "$f")
    share=$(pct "$cpu" "$wall")
    row "$label: programming time" "$(value programming_s "$f") s" "" ""
    row "$label: wire time ($(value records "$f") records)" "$(value wire_s "$f") s" "" ""
    row "$label: ratio" "$ratio" "<= $ratio_limit" "$(verdict "$ratio" '<=' "$ratio_limit")"
    if ((runs > 1)); then
        row "$label: ratios of all runs" "${ratios[*]}" "" ""
    fi
    row "$label: tool turnaround per record, median" "$(value turnaround_median_ms "$f") ms" "" ""
    row "$label: tool turnaround per record, p90" "$(value turnaround_p90_ms "$f") ms" "" ""
    local steady
    steady=$(value steady_ratio "$f")
    row "$label: records held up > 2 ms (stalls)" "$(value held_up "$f")" "" ""
    row "$label: ratio, held-up records at the mean" "$steady" "<= $ratio_limit" \
        "$(verdict "$steady" '<=' "$ratio_limit") (machine left aside)"
    row "$label: machine stalls > 2 ms in the run" "$(value stalls "$f"), $(value stall_ms "$f") ms" "" ""
    row "$label: whole run (device side)" "$(value run_s "$f") s" "" ""
    row "$label: tool CPU" "$cpu s / ${wall} s" "" ""
    row "$label: tool CPU share" "$share %" "< 10 %" "$(verdict "$share" '<' 10)"
    row "$label: peak RSS" "$(mb "$rss")" "< $rss_limit MB" "$(verdict "$rss" '<' $((rss_limit * 1024)))"
    if [[ $tool == wizard ]]; then
        row "$label: log lines kept" "$(value log_lines "$f")" "" ""
    fi
}

echo "KestoFlash performance, $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "build: $build; wizard display: $display; runs per case: $runs"

case_rows "(a) CLI 115200" cli 115200 1.02 30
case_rows "(b) CLI 921600" cli 921600 1.10 30
case_rows "(c) wizard+log 115200" wizard 115200 1.03 120

# Byte arrival to RxBuf, over a pty: the receive path alone.
"$latency" --benchmark_format=console >"$tmp/latency.txt" 2>/dev/null
while IFS= read -r line; do
    label=${line%%:*}
    row "byte to RxBuf, $label: median" "$(sed -n 's/.*median \([0-9.]*\) us.*/\1/p' <<<"$line") us" "" ""
    row "byte to RxBuf, $label: p99" "$(sed -n 's/.*p99 \([0-9.]*\) us.*/\1/p' <<<"$line") us" "" ""
done < <(grep 'round trips' "$tmp/latency.txt")

# The wizard at rest and starting: no run, so no device is needed; the path is
# only preselected.
shown=()
for _ in 1 2 3; do
    run_wizard /dev/null --t0-ns "$(now_ns)" >"$tmp/start.txt" 2>&1
    shown+=("$(value shown_s "$tmp/start.txt")")
done
shown_median=$(printf '%s\n' "${shown[@]}" | sort -n | sed -n 2p)
run_wizard /dev/null --t0-ns "$(now_ns)" --idle 10 --windows 3 >"$tmp/idle.txt" 2>&1
idle=$(value idle_cpu_pct "$tmp/idle.txt")
row "wizard idle, 10 s, log open: CPU (median of 3)" "$idle %" "< 1 %" "$(verdict "$idle" '<' 1)"
row "wizard start to window painted (median of 3)" "$shown_median s" "< 0.5 s" "$(verdict "$shown_median" '<' 0.5)"

echo
printf '%-46s %22s   %-10s %s\n' "figure" "value" "target" ""
printf '%s\n' "${rows[@]}"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
