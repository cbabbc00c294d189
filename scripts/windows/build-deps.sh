#!/usr/bin/env bash
# Cross-builds the Windows libraries the program needs (OpenSSL 3, bzip2,
# tinyxml2, GoogleTest) from their Debian source packages into one static
# prefix, and prints that prefix. The prefix is cached under
# $QV_WIN64_DEPS_CACHE (default /var/cache/quorixvigilux/win64-deps), keyed
# by this script (which holds the whole recipe), the compiler and the source
# versions; a miss (a new machine) rebuilds it.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=${QV_WIN64_DEPS_CACHE:-/var/cache/quorixvigilux/win64-deps}
packages=(openssl bzip2 tinyxml2 googletest)
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

# Source packages need a deb-src entry for the suites the machine uses.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "windows deps: adding deb-src entries" >&2
    for source in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$source" ]] || continue
        sed 's/^Types: deb$/Types: deb-src/' "$source" |
            "${sudo_cmd[@]}" tee "/etc/apt/sources.list.d/quorix-src-$(basename "$source")" >/dev/null
    done
    if [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/quorix-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update >&2
fi

versions=""
for package in "${packages[@]}"; do
    versions+="$package $(apt-cache showsrc --only-source "$package" | sed -n 's/^Version: //p' | sort -V | tr '\n' ' ')"$'\n'
done
key=$( {
    cat "$0"
    x86_64-w64-mingw32-g++-posix --version | head -1
    echo "$versions"
} | sha256sum | cut -c1-16)
prefix=$cache/$key
if [[ -f $prefix/.complete ]]; then
    echo "windows deps: cached in $prefix" >&2
    echo "$prefix"
    exit 0
fi

start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Built in place (the installed pkg-config and CMake files name their
# prefix); only a prefix marked complete is ever used.
staging=$prefix
rm -rf "$staging"
mkdir -p "$staging/lib" "$staging/include"
cd "$work"
for package in "${packages[@]}"; do
    # The newest source (the security suite's) when it is served, else the
    # release suite's.
    if ! apt-get source --download-only "$package" >&2; then
        release=$(apt-cache showsrc --only-source "$package" | sed -n 's/^Version: //p' | sort -V | head -1)
        apt-get source --download-only "$package=$release" >&2
    fi
    dsc=$(ls "$package"_*.dsc | sort -V | tail -1)
    dpkg-source --no-check -x "$dsc" "src-$package" >&2
done

echo "windows deps: OpenSSL" >&2
(cd src-openssl &&
    ./Configure mingw64 no-shared no-tests no-module --cross-compile-prefix=x86_64-w64-mingw32- \
        --prefix="$staging" --libdir=lib >&2 &&
    make -j2 build_libs >&2 && make install_dev >&2) >/dev/null

echo "windows deps: bzip2" >&2
(cd src-bzip2 &&
    for c in blocksort huffman crctable randtable compress decompress bzlib; do
        x86_64-w64-mingw32-gcc -O2 -c "$c.c" -o "$c.o"
    done &&
    x86_64-w64-mingw32-ar rcs "$staging/lib/libbz2.a" ./*.o && cp bzlib.h "$staging/include/") >&2

cmake_common=(-G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
    -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix
    -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_LIBDIR=lib)
echo "windows deps: tinyxml2" >&2
cmake -S src-tinyxml2 -B build-tinyxml2 "${cmake_common[@]}" -Dtinyxml2_BUILD_TESTING=OFF >&2
cmake --build build-tinyxml2 -j2 --target install >&2
echo "windows deps: GoogleTest" >&2
cmake -S src-googletest -B build-googletest "${cmake_common[@]}" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >&2
cmake --build build-googletest -j2 --target install >&2

echo "$versions" >"$staging/.versions"
touch "$staging/.complete"
echo "windows deps: built in $((SECONDS - start)) s into $prefix" >&2
echo "$prefix"
