# A system-wide install as users meet it: the program's folder is not theirs to write, so
# each user's settings are kept in ~/.config/pagepair/Pagepair.cfg, and a Pagepair.cfg that
# an administrator put beside the program is read as the default until then. Only where the
# user's own file cannot be written is every save refused ("You must enter a Filename to
# Save!"), and the job still prints. As root the program runs as "nobody"; otherwise as the
# caller, with the program's folder made read-only.
set -euo pipefail
export LC_ALL=C

for tool in Xvfb xdotool pdfinfo; do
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
cd "$WORK"
# The server has no cookie: any local client, the other user too, may connect to it.
"${AS_USER[@]}" env -u XDG_CONFIG_HOME -u XAUTHORITY HOME="${USER_HOME:-$WORK}" PATH="$PREFIX/bin:$PATH" \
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

# Runs one job; $1 names the case, $2 the user's home (the work folder when not given).
# Leaves the driver's last line in $result.
run_case() {
    local work="$tmp/$1"
    mkdir "$work"
    for i in $(seq 1 5); do printf 'system wide line %d\r\n' "$i"; done >"$work/notes.txt"
    [ "$user" = "$(id -un)" ] || chown -R "$user" "$work"
    local run_status=0
    # Bash cannot export an array: hand the user switch over as a declaration.
    WORK="$work" PREFIX="$prefix" FILE="$work/notes.txt" USER_HOME="${2:-}" \
        CUPS_SERVER="$tmp/no-cupsd.sock" QT_QPA_PLATFORM=xcb \
        timeout -k 5 150 "$(dirname "$0")/../support/with-xvfb" \
        bash -c "$(declare -p as_user | sed 's/ as_user=/ AS_USER=/'); source '$tmp/drive.sh'" \
        >"$tmp/$1.out" 2>&1 || run_status=$?
    result=$(tail -n 1 "$tmp/$1.out")
    [ "$run_status" -eq 0 ] || { cat "$tmp/$1.out" "$work/pagepair.log"; fail "$1: the run ended with $run_status"; }
    [ -f "$work/notes.pdf" ] || { cat "$tmp/$1.out" "$work/pagepair.log"; fail "$1: nothing printed"; }
    [ "$(pdfinfo "$work/notes.pdf" | awk '/^Pages:/ {print $2}')" = "1" ] || fail "$1: not one page"
}

own() { printf '%s\r\n' "$1" "$2" "$3"; }

# No settings anywhere: the user's own file is made, the program's folder stays as it was.
run_case closed
[ "$result" = "setup=1 boxes=0 status=0" ] || { cat "$tmp/closed.out"; fail "closed folder: $result"; }
[ ! -e "$programdir/Pagepair.cfg" ] || fail "closed folder: a settings file appeared"
own "$tmp/closed/" Arial 9 | cmp -s - "$tmp/closed/.config/pagepair/Pagepair.cfg" ||
    fail "closed folder: the user's settings are not as saved"
[ "$(stat -c %a "$tmp/closed/.config/pagepair")" = 700 ] || fail "the user's settings folder is not private"

# The administrator's default beside the program: read until the user has a file of their
# own, never written.
chmod u+w "$programdir"
own "" "Courier New" 10 >"$programdir/Pagepair.cfg"
chmod 644 "$programdir/Pagepair.cfg"
chmod 555 "$programdir"
run_case default
[ "$result" = "setup=1 boxes=0 status=0" ] || { cat "$tmp/default.out"; fail "default file: $result"; }
own "$tmp/default/" "Courier New" 10 | cmp -s - "$tmp/default/.config/pagepair/Pagepair.cfg" ||
    fail "default file: the user's settings are not the default's font"
own "" "Courier New" 10 | cmp -s - "$programdir/Pagepair.cfg" || fail "the default file changed"
[ "$(ls -A "$programdir" | sort | tr '\n' ' ')" = "Pagepair.cfg Pagepair.txt pagepair " ] ||
    fail "unexpected files in the program folder: $(ls -A "$programdir")"

# No home to keep the user's file in (a file where the home should be): each save is
# refused, the Print command's and the sheet's, and the job still prints.
printf 'not a folder\n' >"$tmp/no-home"
run_case nohome "$tmp/no-home"
[ "$result" = "setup=1 boxes=2 status=0" ] || { cat "$tmp/nohome.out"; fail "no home: $result"; }
own "" "Courier New" 10 | cmp -s - "$programdir/Pagepair.cfg" || fail "no home: the default file changed"

echo "PASS"
