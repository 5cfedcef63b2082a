#!/usr/bin/env bash
# Builds the Debian package build/package/kestoflash_<version>_<arch>.deb: a Release
# build of the three programs alone (no tests, benchmarks or fuzzers) with Debian's
# hardening flags, packed by CPack, then checked by lintian. Installs what it needs
# first (apt-get: as root, or through sudo). Then: sudo apt install ./build/package/kestoflash_*.deb
#
# KESTO_BUILD_DIR chooses the build folder (default build/package).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build package

build=${KESTO_BUILD_DIR:-build/package}
# The commit's date is the release date in the manual pages, the changelog and the
# metainfo: the same commit gives the same package.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

# Debian's compiler and linker flags, every hardening feature on; -O2 as Debian builds.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTO_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "${KESTO_JOBS:-$(nproc)}"
rm -f "$build"/kestoflash_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(find "$build" -maxdepth 1 -name 'kestoflash_*.deb')

echo "--- lintian"
lintian --info --fail-on error "$deb"
echo "--- $deb"
dpkg-deb --info "$deb"
echo "Install it with: sudo apt install ./$deb"
