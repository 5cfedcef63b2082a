#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the default
# build, then the same tests under AddressSanitizer+UBSan and ThreadSanitizer.
# The default build is also installed and packaged and the result checked
# (scripts/check-install.sh) before its tests run, so that the run ends with the
# test summary. KESTO_PRESETS="default" limits the run to the listed presets.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build test package

presets=${KESTO_PRESETS:-"default asan tsan"}
jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

status=0
for preset in $presets; do
    echo "=== preset: $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [[ $preset == default ]]; then
        echo "=== installed product ==="
        if ! bash scripts/check-install.sh "build/$preset"; then
            status=1
        fi
    fi
    if ! ctest --preset "$preset" -j "$jobs"; then
        status=1
    fi
done
exit $status
