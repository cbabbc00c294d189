# Sourced: a Wine prefix of this checkout's Windows build, its server kept
# running (so a program does not wait for Wine's background processes to let
# go of its output), and a function that stops it. Every Wine command is
# bounded by a timeout.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-win64/wine}
export WINEDEBUG=-all
export WINEARCH=win64
# No desktop integration, no Mono or Gecko installers.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export QV_WINE64=/usr/lib/wine/wine64

wine_start() {
    local fresh=0
    [[ -d "$WINEPREFIX" ]] || fresh=1
    if ((fresh)); then
        timeout 120 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; return 1; }
        timeout 60 wineserver -w || true
    fi
    # Already running (an earlier run of this prefix) is as good.
    wineserver -p 2>/dev/null || true
    # The first program of a session waits for Wine's start-up; do it here.
    timeout 60 "$QV_WINE64" cmd /c exit >/dev/null 2>&1 || true
}

wine_stop() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
}
