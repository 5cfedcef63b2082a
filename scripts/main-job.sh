#!/usr/bin/env bash
# The main job: set-up, build, then program the simulated Kesto device with the
# built-in firmware image and show the progress. Exits with the programming tool's
# exit code (0 done, see `kestoflash-cli --help` for the others).
# The set-up installs only what building the programs needs (apt-get: as root, or
# through sudo); the programs are then in build/default/{ui,cli,sim}/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build

preset=default
build_dir=build/$preset
jobs=${KESTO_JOBS:-$(nproc)}

# Only the programs: the tests and benchmarks (and what they need) stay out.
cmake --preset "$preset" -DBUILD_TESTING=OFF -DKESTO_BUILD_BENCH=OFF >/dev/null
targets=(kestoflash-cli kestoflash-sim)
# The wizard is built when its target exists (the UI can be switched off).
if cmake --build --preset "$preset" --target help 2>/dev/null | grep -q '^kestoflash:'; then
    targets+=(kestoflash)
fi
cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"

# The simulated device on a fresh pseudo-terminal; its first line names the port.
sim_out=$(mktemp)
sim_pid=""
cleanup() {
    if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$sim_out"
}
trap cleanup EXIT

"$build_dir"/sim/kestoflash-sim >"$sim_out" &
sim_pid=$!

port=""
for _ in $(seq 100); do
    if read -r word path <"$sim_out" 2>/dev/null && [[ $word == PORT ]]; then
        port=$path
        break
    fi
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [[ -z $port ]]; then
    echo "main-job: the simulated device did not start" >&2
    cat "$sim_out" >&2
    exit 1
fi
echo "Simulated Kesto device on $port"

# With a display the wizard takes over, the simulated device preselected in its
# port box; without one (or with KESTO_HEADLESS=1) the console tool programs it.
if [[ -z ${KESTO_HEADLESS:-} && -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $build_dir/ui/kestoflash ]]; then
    set +e
    "$build_dir"/ui/kestoflash "C=$port"
    status=$?
    set -e
    exit $status
fi

set +e
"$build_dir"/cli/kestoflash-cli program --port "$port" --yes
status=$?
set -e
exit $status
