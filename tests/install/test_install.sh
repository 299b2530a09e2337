# Installs into a temporary prefix under umask 000 and again under umask 077, checks the
# layout, the modes, the desktop entry, the AppStream metainfo and the man page, then prints
# a text file with the installed program as "Open With" would start it: through the bin
# link, from another working directory, under Xvfb, answering the set-up dialog with Return.
set -euo pipefail

: "${PAGEPAIR_BINARY:?}"
for tool in Xvfb xdotool desktop-file-validate appstreamcli groff pdfinfo pdftotext; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 1; }
done

source "$(dirname "$0")/lib.sh"

# The build tree runs as installed: the help text beside the built executable.
cmp -s "$PAGEPAIR_SOURCE_DIR/resources/Pagepair.txt" "$(dirname "$PAGEPAIR_BINARY")/Pagepair.txt" ||
    fail "no Pagepair.txt beside the built $PAGEPAIR_BINARY"

# One install, its checks, a print and the uninstall, under the umask given.
check_install() {
umask "$1"
prefix="$tmp/prefix with space $1"
install_into "$prefix"

# The modes do not follow the umask: folders 755, the program 755, every other file 644.
while IFS= read -r -d '' f; do
    mode=$(stat -c %a "$f")
    if [ -d "$f" ]; then want=755
    elif [ "$f" = "$prefix/lib/pagepair/pagepair" ]; then want=755
    else want=644
    fi
    [ "$mode" = "$want" ] || fail "umask $1: ${f#"$prefix"/} has mode $mode, not $want"
done < <(find "$prefix" ! -type l -print0)

# Layout: a folder of its own, reached through a relative link.
[ -L "$prefix/bin/pagepair" ] || fail "bin/pagepair is not a symbolic link"
[ "$(readlink "$prefix/bin/pagepair")" = "../lib/pagepair/pagepair" ] ||
    fail "bin/pagepair points to $(readlink "$prefix/bin/pagepair")"
[ -f "$prefix/lib/pagepair/pagepair" ] && [ ! -L "$prefix/lib/pagepair/pagepair" ] &&
    [ -x "$prefix/lib/pagepair/pagepair" ] || fail "lib/pagepair/pagepair is not an executable file"
cmp -s "$PAGEPAIR_SOURCE_DIR/resources/Pagepair.txt" "$prefix/lib/pagepair/Pagepair.txt" ||
    fail "lib/pagepair/Pagepair.txt is missing or differs from resources/Pagepair.txt"
[ ! -e "$prefix/lib/pagepair/Pagepair.cfg" ] || fail "the install wrote a settings file"
if readelf -d "$prefix/lib/pagepair/pagepair" | grep -Eq 'RPATH|RUNPATH'; then
    fail "the installed executable has a run path: $(readelf -d "$prefix/lib/pagepair/pagepair" | grep -E 'RPATH|RUNPATH')"
fi

# Everything installed is in the manifest (so the uninstall finds it), and inside the prefix.
expected=(
    "lib/pagepair/pagepair" "lib/pagepair/Pagepair.txt" "bin/pagepair"
    "share/applications/pagepair.desktop"
    "share/icons/hicolor/32x32/apps/pagepair.png" "share/icons/hicolor/64x64/apps/pagepair.png"
    "share/metainfo/pagepair.metainfo.xml" "share/man/man1/pagepair.1"
)
for f in "${expected[@]}"; do
    grep -qxF "$prefix/$f" "$manifest" || fail "$f not in install_manifest.txt"
done
while IFS= read -r f; do
    case "$f" in "$prefix"/*) ;; *) fail "installed outside the prefix: $f" ;; esac
done <"$manifest"
[ "$(grep -c "" "$manifest")" -eq "${#expected[@]}" ] ||
    fail "unexpected manifest: $(cat "$manifest")"

# The desktop entry.
desktop="$prefix/share/applications/pagepair.desktop"
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $validation"
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
for line in "Type=Application" "Name=Pagepair" "Exec=pagepair %f" "MimeType=text/plain;" \
    "Icon=pagepair"; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
grep -Eq '^Comment=.+' "$desktop" || fail "desktop entry lacks a Comment"
grep -Eq '^Categories=(.*;)?(Office|Utility);' "$desktop" || fail "desktop entry lacks Office or Utility"

# The AppStream metainfo beside it, launching that entry.
metainfo="$prefix/share/metainfo/pagepair.metainfo.xml"
validation=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $validation"
grep -qF '<launchable type="desktop-id">pagepair.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch pagepair.desktop"

# The man page renders with no warning and covers what a user looks it up for.
manpage="$prefix/share/man/man1/pagepair.1"
warnings=$(groff -man -ww -z "$manpage" 2>&1)
[ -z "$warnings" ] || fail "groff warns on the man page: $warnings"
rendered=$(MANWIDTH=200 man -l "$manpage" 2>/dev/null || groff -man -Tutf8 "$manpage")
for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" FILES "LINE ENDS"; do
    grep -qx "$section" <<<"$rendered" || fail "the man page has no $section section"
done
for word in Pagepair.cfg Pagepair.txt report.pdf report-2.pdf; do
    grep -qF "$word" <<<"$rendered" || fail "the man page does not name $word"
done

# The icons: PNGs with an alpha channel (colour type 6, 8 bits) at their directory's size.
png_header() { od -An -tx1 -j0 -N26 "$1" | tr -d ' \n'; }
for size in 32 64; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/pagepair.png"
    header=$(png_header "$icon")
    hex=$(printf '%08x' "$size")
    [ "${header:0:16}" = "89504e470d0a1a0a" ] || fail "$icon is not a PNG"
    [ "${header:32:16}" = "$hex$hex" ] || fail "$icon is not ${size}x${size}: ${header:32:16}"
    [ "${header:48:4}" = "0806" ] || fail "$icon has no 8-bit alpha channel: ${header:48:4}"
done

# The unattended run. A CUPS_SERVER socket that does not exist hides any running cupsd, so
# the default printer is the built-in "Print to PDF", which writes into the working folder.
work="$tmp/work $1"
mkdir "$work"
# The program reads lines the Windows way: a carriage return ends a line.
for i in $(seq 1 20); do printf 'install check line %d\r\n' "$i"; done >"$work/notes.txt"
cat >"$tmp/run.sh" <<'EOF'
set -u
cd "$WORK"
PATH="$PREFIX/bin:$PATH" timeout 60 pagepair "$WORK/notes.txt" >"$LOG" 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 150); do
    wid=$(xdotool search --name '^Print Setup - notes\.txt$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
if [ -z "$wid" ]; then
    echo "no 'Print Setup - notes.txt' window appeared"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 3
fi
# No window manager: give the dialog the focus ourselves, then press Return (OK).
sleep 0.5
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key Return
wait "$pid"
echo "exit status $?"
EOF
run_status=0
WORK="$work" PREFIX="$prefix" LOG="$tmp/pagepair.log" \
    CUPS_SERVER="$tmp/no-cupsd.sock" QT_QPA_PLATFORM=xcb \
    timeout -k 5 120 "$(dirname "$0")/../support/with-xvfb" bash "$tmp/run.sh" >"$tmp/run.out" 2>&1 ||
    run_status=$?
result=$(cat "$tmp/run.out")
[ "$run_status" -eq 0 ] && [ "$(tail -n 1 "$tmp/run.out")" = "exit status 0" ] || {
    echo "$result"
    cat "$tmp/pagepair.log"
    fail "the unattended run did not end by itself with status 0 (status $run_status)"
}

# One sheet, printed to notes.pdf (after notes.txt) in the working folder.
[ -f "$work/notes.pdf" ] || { ls -la "$work"; fail "no notes.pdf in the working folder"; }
[ ! -e "$work/notes-2.pdf" ] || fail "a second PDF for a one-sheet file"
pages=$(pdfinfo "$work/notes.pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = "1" ] || fail "notes.pdf has $pages pages"
text=$(pdftotext -layout "$work/notes.pdf" -)
wants=("Page 1" "notes.txt")
for i in $(seq 1 20); do wants+=("install check line $i"); done
for want in "${wants[@]}"; do
    # Whole words, so "line 1" is not found in "line 10".
    grep -qwF "$want" <<<"$text" || fail "notes.pdf lacks \"$want\": $text"
done

# The settings went beside the real executable, not into the bin folder or the working one.
cfg="$prefix/lib/pagepair/Pagepair.cfg"
[ -f "$cfg" ] || fail "no lib/pagepair/Pagepair.cfg"
[ ! -e "$prefix/bin/Pagepair.cfg" ] || fail "settings written into bin"
[ ! -e "$work/Pagepair.cfg" ] || fail "settings written into the working folder"
printf '%s\r\n' "$work/" "Arial" "9" | cmp -s - "$cfg" ||
    fail "unexpected settings: $(od -c "$cfg" | head)"

# The uninstall of the README: the manifest's files, then the program's folder with the
# settings it wrote. Nothing of the program is left in the prefix.
(cd "$tmp" && xargs -d '\n' rm -f <"$manifest")
rm -r "$prefix/lib/pagepair"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after the uninstall: $left"
}

# A subshell each, so one umask does not carry over; fail ends only the subshell.
(check_install 000) || exit 1
(check_install 077) || exit 1
echo "PASS"
