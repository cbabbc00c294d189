#!/usr/bin/env bash
# The Debian package: built in build-package/ without tests and benchmarks
# (the compiler cache gives back what the Linux stage compiled), installed
# with dpkg -i, checked (its files, --version, a unit written by the
# installed program that systemd-analyze accepts, manual pages that render
# without warnings), removed again, and checked by lintian. Needs root for
# dpkg; the unit goes to a folder of its own and systemctl is the tests'
# stand-in, so the machine's systemd is never touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
start=$SECONDS
package=quorixvigilux

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
# The same flags as the Linux stage, so that the cache serves every object.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_BUILD_TESTS=OFF \
    "${launcher[@]}" >/dev/null
cmake --build build-package -j2 >/dev/null
rm -f build-package/${package}_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/${package}_*.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
echo "built $deb ($((SECONDS - start)) s)"

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "$package is installed on this machine already: not touching it" >&2
    exit 1
fi
work=$(mktemp -d)
cleanup() {
    dpkg -r "$package" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "package check failed: $*" >&2
    exit 1
}

dpkg -i "$deb" >/dev/null
for file in /usr/sbin/QuorixVigilux /usr/bin/QuorixVigiluxCtl /usr/bin/QuorixTandemSim \
    /usr/share/man/man8/QuorixVigilux.8.gz /usr/share/man/man1/QuorixVigiluxCtl.1.gz \
    /usr/share/man/man1/QuorixTandemSim.1.gz /usr/share/doc/$package/copyright \
    /usr/share/doc/$package/changelog.Debian.gz /usr/share/doc/$package/README.md \
    /usr/share/doc/$package/docs/README.md /usr/share/doc/$package/examples/config.xml \
    /usr/share/doc/$package/examples/variables.xml /usr/share/doc/$package/examples/QuorixVigilux.service; do
    [[ -e "$file" ]] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x$size/apps/quorixvigilux.png
    file -b "$icon" 2>/dev/null | grep -q "^PNG image data, $size x $size," || fail "$icon is not a $size x $size PNG"
done
[[ "$(/usr/sbin/QuorixVigilux --version)" == "$version" ]] || fail "--version does not say $version"
[[ "$(dpkg-query -W -f='${Version}' "$package")" == "$version-1" ]] || fail "the package is not version $version-1"

# The installed program writes its unit; systemd-analyze checks it, the
# manual page it names included.
units="$work/units"
mkdir "$units"
set +e
QUORIX_SYSTEMD_DIR="$units" QUORIX_SYSTEMCTL="$root/tests/support/stand_in_systemctl.py" \
    /usr/sbin/QuorixVigilux --install-service >"$work/install.out" 2>&1
code=$?
set -e
[[ $code -eq 1 ]] || fail "--install-service ended with $code: $(cat "$work/install.out")"
systemd-analyze verify "$units/QuorixVigilux.service" || fail "systemd-analyze verify refuses the unit"
# The example unit of the documentation is what the program writes.
diff <(grep -v '^Environment=' "$units/QuorixVigilux.service") /usr/share/doc/$package/examples/QuorixVigilux.service ||
    fail "examples/QuorixVigilux.service differs from the unit the program writes (packaging/QuorixVigilux.service)"

for page in /usr/share/man/man8/QuorixVigilux.8.gz /usr/share/man/man1/QuorixVigiluxCtl.1.gz \
    /usr/share/man/man1/QuorixTandemSim.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "$page: $warnings"
done

dpkg -r "$package" >/dev/null
[[ ! -e /usr/sbin/QuorixVigilux && ! -e /usr/bin/QuorixVigiluxCtl ]] || fail "dpkg -r left the programs behind"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    fail "$package is still installed"
fi
echo "installed, checked and removed ($((SECONDS - start)) s)"

lintian --fail-on error "$deb"
echo "lintian: no errors; package stage took $((SECONDS - start)) s"
