#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/: the wizard in states 1 (connect the
# cable), 19 (writing, bar part-way) and 23 (time-out, panel red, the reason and
# what the device holds in the status box), the log window, the About box, and a
# 1024 x 768 screen with the wizard moved inside it (wizard-small-screen.png).
#
# They come from kestoflash-screenshots, a small driver built from the same
# windows as kestoflash (ui/screenshot_tool.cpp): it starts the simulated device on
# a pseudo-terminal, starts the wizard with that port preselected ("C=<pty>"),
# clicks "Dalej", answers "&Tak" to the version question and lets the device fall
# silent after 380 records, so the run stays in state 19 and then times out into
# state 23. The whole run takes about 15 seconds, ten of them the record time-out.
# The small screen is a second Xvfb of 1024 x 768, photographed whole.
#
# Runs under Xvfb (xvfb-run, xauth), so it needs no display of its own.
# KESTO_BUILD_DIR chooses the build folder (default build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTO_BUILD_DIR:-build/screenshots}
out=docs/screenshots

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTO_BUILD_UI=ON \
    -DKESTO_BUILD_TESTS=OFF -DKESTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kestoflash-screenshots kestoflash-port-screenshot -j "${KESTO_JOBS:-2}"

mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/ui/kestoflash-screenshots" "$out"
# The port box's drop-down list with each port's identity, on a made-up machine.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/ui/kestoflash-port-screenshot" "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/ui/kestoflash-screenshots" --small-screen "$out"
ls -l "$out"
