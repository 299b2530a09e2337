# Shared by the install tests: one install from this build at a time, a temporary folder
# $tmp removed at exit, the build's own install manifest put back as it was, and
# install_into PREFIX.
: "${PAGEPAIR_BUILD_DIR:?}" "${PAGEPAIR_SOURCE_DIR:?}"

fail() { echo "FAIL: $*"; exit 1; }

# Every install rewrites the same manifest.
exec 9>"$PAGEPAIR_BUILD_DIR/install-tests.lock"
flock -w 300 9 || fail "another install test held the lock for 300 seconds"

tmp=$(mktemp -d)
manifest="$PAGEPAIR_BUILD_DIR/install_manifest.txt"
# cmake --install rewrites the build's manifest; keep the one of a real install.
if [ -e "$manifest" ]; then cp -p "$manifest" "$tmp/manifest.saved"; fi
cleanup() {
    if [ -e "$tmp/manifest.saved" ]; then
        cp -p "$tmp/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    chmod -R u+w "$tmp" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

install_into() {
    timeout 120 cmake --install "$PAGEPAIR_BUILD_DIR" --prefix "$1" >"$tmp/install.log" ||
        { cat "$tmp/install.log"; fail "cmake --install"; }
}
