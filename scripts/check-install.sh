#!/usr/bin/env bash
# Checks the product as a user gets it, from a build folder that has been built
# (default build/default): installs it into a staging folder, programs the installed
# simulated device with the installed kestoflash-cli, validates the desktop entry,
# the metainfo and the manual pages, tries the bash completion, starts the installed
# wizard offscreen, and builds the Debian package and lists it (lintian too, when
# installed). Needs the "package" set of scripts/install-deps.sh.
#
#   scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
sim_pid=""
wizard_pid=""
cleanup() {
    for pid in $sim_pid $wizard_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "check-install: FAILED: $*" >&2
    failures=$((failures + 1))
}
step() { echo "--- $*"; }

step "install into a staging folder"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
bin=$stage/usr/bin
for program in kestoflash kestoflash-cli kestoflash-sim; do
    [[ -x $bin/$program ]] || fail "$program is not installed"
    [[ -f $stage/usr/share/man/man1/$program.1.gz ]] || fail "no manual page for $program"
done
for extra in $(ls "$bin"); do
    case $extra in kestoflash | kestoflash-cli | kestoflash-sim) ;; *) fail "/usr/bin/$extra should not be installed" ;; esac
done
desktop=$(find "$stage/usr/share/applications" -name '*.desktop')
metainfo=$(find "$stage/usr/share/metainfo" -name '*.metainfo.xml')
app_id=$(basename "$desktop" .desktop)
for icon in scalable/apps/$app_id.svg 16x16/apps/$app_id.png 48x48/apps/$app_id.png 256x256/apps/$app_id.png; do
    [[ -f $stage/usr/share/icons/hicolor/$icon ]] || fail "no icon $icon"
done
(cd "$stage" && find . -type f | sort)

step "--version of every program"
for program in kestoflash kestoflash-cli kestoflash-sim; do
    said=$(QT_QPA_PLATFORM=offscreen "$bin/$program" --version) || fail "$program --version exits $?"
    [[ $said == "$program $version" ]] || fail "$program --version says '$said', expected '$program $version'"
done

step "the installed kestoflash-cli programs the installed kestoflash-sim with the built-in image"
"$bin/kestoflash-sim" --baud 0 --erase-time 200 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
    read -r word port <"$work/sim.out" 2>/dev/null && [[ $word == PORT ]] && break
    port=""
    sleep 0.1
done
if [[ -z $port ]]; then
    fail "kestoflash-sim did not start: $(cat "$work/sim.err")"
else
    rc=0
    "$bin/kestoflash-cli" program --port "$port" --yes >"$work/cli.out" 2>&1 </dev/null || rc=$?
    tail -3 "$work/cli.out"
    ((rc == 0)) || fail "kestoflash-cli program exits $rc: $(cat "$work/cli.out")"
fi

step "desktop entry and metainfo"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"

step "manual pages"
for page in "$stage"/usr/share/man/man1/*.1.gz; do
    problems=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $problems ]] || fail "$(basename "$page"): $problems"
done

step "bash completion"
completion=$stage/usr/share/bash-completion/completions/kestoflash-cli
completed=$(PATH=$bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_words() {
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        _kestoflash_cli kestoflash-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
        echo
    }
    complete_words kestoflash-cli pr
    complete_words kestoflash-cli program --p
' _ "$completion")
expected=$'program \n--port '
[[ $completed == "$expected" ]] || fail "completion gave '$completed', expected '$expected'"

step "the installed wizard starts offscreen and closes on SIGTERM"
QT_QPA_PLATFORM=offscreen "$bin/kestoflash" >"$work/wizard.out" 2>&1 </dev/null &
wizard_pid=$!
sleep 3
if kill -0 "$wizard_pid" 2>/dev/null; then
    kill -TERM "$wizard_pid"
    rc=0
    wait "$wizard_pid" || rc=$?
    # SIGTERM closes the window as its close button does: a clean exit.
    ((rc == 0)) || fail "the wizard ended with $rc instead of closing cleanly on SIGTERM"
else
    rc=0
    wait "$wizard_pid" || rc=$?
    fail "the wizard ended by itself within 3 s (exit $rc): $(cat "$work/wizard.out")"
fi
wizard_pid=""

step "the Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack"
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -1)
if [[ -n $deb ]]; then
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    if command -v lintian >/dev/null; then
        lintian --fail-on error "$deb" || fail "lintian finds errors in $(basename "$deb")"
    fi
fi

if ((failures > 0)); then
    echo "check-install: $failures check(s) failed" >&2
    exit 1
fi
echo "check-install: the installed product works"
