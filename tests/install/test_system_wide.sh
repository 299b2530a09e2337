# A system-wide install as users meet it: the program's folder is not theirs to write.
# Without a settings file every save is refused ("You must enter a Filename to Save!") yet
# the job prints; with a Pagepair.cfg that an administrator made writable for everyone the
# settings are read and kept and no message is shown. As root the program runs as "nobody";
# otherwise as the caller, with the program's folder made read-only.
set -euo pipefail
export LC_ALL=C

for tool in xvfb-run xdotool xauth pdfinfo; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 1; }
done

source "$(dirname "$0")/lib.sh"
chmod 755 "$tmp"

prefix="$tmp/prefix"
install_into "$prefix"
programdir="$prefix/lib/pagepair"
chmod 555 "$programdir"

if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    user=nobody
else
    as_user=()
    user=$(id -un)
fi

# Starts the installed program on $1 in the work folder $2 under Xvfb as the user, presses
# Return on the set-up dialog and on every message box (titled with the program's title,
# "Pagepair"), and prints the number of message boxes and the program's exit status.
cat >"$tmp/drive.sh" <<'EOF'
set -u
# The user may not read the server's cookie where xvfb-run keeps it.
cp "$XAUTHORITY" "$TMPDIR_ALL/xauth"
chmod 644 "$TMPDIR_ALL/xauth"
cd "$WORK"
"${AS_USER[@]}" env HOME="$WORK" XAUTHORITY="$TMPDIR_ALL/xauth" PATH="$PREFIX/bin:$PATH" \
    timeout 60 pagepair "$FILE" >"$WORK/pagepair.log" 2>&1 &
pid=$!
answered=" "
setup=0
boxes=0
for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    for name in '^Print Setup - .+$' '^Pagepair$'; do
        for wid in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
            case "$answered" in *" $wid "*) continue ;; esac
            answered="$answered$wid "
            if [ "$name" = '^Print Setup - .+$' ]; then setup=$((setup + 1)); else boxes=$((boxes + 1)); fi
            sleep 0.3
            xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid" 2>/dev/null
            xdotool key Return
        done
    done
    sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
    echo "still running"
    kill "$pid"
fi
wait "$pid"
status=$?
echo "setup=$setup boxes=$boxes status=$status"
EOF

# Runs one job; $1 names the case. Leaves the driver's last line in $result.
run_case() {
    local work="$tmp/$1"
    mkdir "$work"
    for i in $(seq 1 5); do printf 'system wide line %d\r\n' "$i"; done >"$work/notes.txt"
    [ "$user" = "$(id -un)" ] || chown -R "$user" "$work"
    local run_status=0
    # Bash cannot export an array: hand the user switch over as a declaration.
    TMPDIR_ALL="$tmp" WORK="$work" PREFIX="$prefix" FILE="$work/notes.txt" \
        CUPS_SERVER="$tmp/no-cupsd.sock" QT_QPA_PLATFORM=xcb \
        timeout -k 5 150 xvfb-run -a -s "-screen 0 1024x768x24" \
        bash -c "$(declare -p as_user | sed 's/ as_user=/ AS_USER=/'); source '$tmp/drive.sh'" \
        >"$tmp/$1.out" 2>&1 || run_status=$?
    result=$(tail -n 1 "$tmp/$1.out")
    [ "$run_status" -eq 0 ] || { cat "$tmp/$1.out" "$work/pagepair.log"; fail "$1: xvfb-run ended with $run_status"; }
    [ -f "$work/Pagepair.pdf" ] || { cat "$tmp/$1.out" "$work/pagepair.log"; fail "$1: nothing printed"; }
    [ "$(pdfinfo "$work/Pagepair.pdf" | awk '/^Pages:/ {print $2}')" = "1" ] || fail "$1: not one page"
}

# No settings file, folder closed: the Print command's save and the sheet's save are both
# refused, and the job still prints and ends by itself.
run_case closed
[ "$result" = "setup=1 boxes=2 status=0" ] || { cat "$tmp/closed.out"; fail "closed folder: $result"; }
[ ! -e "$programdir/Pagepair.cfg" ] || fail "closed folder: a settings file appeared"

# The administrator's way out: a settings file that everyone may write. It must hold three
# lines: an empty third line is a conversion error at start-up, and the job is not run.
chmod u+w "$programdir"
printf '\r\nCourier New\r\n10\r\n' >"$programdir/Pagepair.cfg"
chmod 666 "$programdir/Pagepair.cfg"
chmod 555 "$programdir"
run_case writable
[ "$result" = "setup=1 boxes=0 status=0" ] || { cat "$tmp/writable.out"; fail "writable file: $result"; }
printf '%s\r\n' "$tmp/writable/" "Courier New" "10" | cmp -s - "$programdir/Pagepair.cfg" ||
    fail "writable file: unexpected settings: $(od -c "$programdir/Pagepair.cfg" | head)"
# Written in place: still the administrator's file, nothing left beside it.
[ "$(stat -c %u "$programdir/Pagepair.cfg")" = "$(id -u)" ] || fail "the settings file changed owner"
[ "$(ls -A "$programdir" | sort | tr '\n' ' ')" = "Pagepair.cfg Pagepair.txt pagepair " ] ||
    fail "unexpected files in the program folder: $(ls -A "$programdir")"

echo "PASS"
