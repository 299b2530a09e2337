# "pagepair FILE" prints the file two pages to a landscape sheet, its sheets bound into one
# PDF (a page per sheet, in order), with blank lines stripped and Ctrl-Z ending the text,
# then ends with status 0.
source "$(dirname "$0")/lib.sh"

# How many rows a column holds on this paper: the right column of the first sheet starts
# one line after the left column's last.
for i in $(seq -f 'P%03g' 1 320); do printf '%s\r\n' "$i"; done >"$WORK/probe.txt"
start_app probe.txt
confirm_setup
wait_exit 60
[ "$APP_STATUS" = 0 ] || fail "probe run ended with status $APP_STATUS"
read -r first second _ < <(sheet_text "$WORK/probe.pdf" | grep -m1 -E '^ *P[0-9]{3}')
[ "$first" = P001 ] || fail "probe sheet starts with '$first'"
rows=$((10#${second#P} - 1))
[ "$rows" -ge 10 ] && [ "$rows" -le 150 ] || fail "implausible rows per column: $rows"
rm -f "$WORK"/*.pdf

# Three sheets: 4 x rows + 3 lines of text, a blank line (spaces and a tab) after every
# seventh, then Ctrl-Z and enough text after it to fill more sheets.
line() { printf 'L%04d' "$1"; }
{
    for ((i = 1; i <= 4 * rows + 3; i++)); do
        printf '%s\r\n' "$(line $i)"
        if ((i % 7 == 0)); then printf ' \t \r\n'; fi
    done
    printf '\032'
    for ((i = 1; i <= 2 * rows + 5; i++)); do printf 'AFTER%d\r\n' "$i"; done
} >"$WORK/three.txt"

start_app three.txt
confirm_setup
wait_exit 60
[ "$APP_STATUS" = 0 ] || fail "ended with status $APP_STATUS"
[ "$(pdf_count)" = 1 ] || fail "$(pdf_count) PDFs instead of 1: $(ls "$WORK")"
# Named after the file printed, with that name as its title.
pdf=$WORK/three.pdf
[ -e "$pdf" ] || fail "the PDF is not three.pdf: $(ls "$WORK")"
pdfinfo "$pdf" | grep -qx "Title: *three.txt" || fail "the PDF's title is not three.txt"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 3 ] || fail "$pdf has $pages pages, not 3"
read -r w h < <(pdfinfo "$pdf" | awk '/^Page size:/ {print $3, $5}')
awk -v w="$w" -v h="$h" 'BEGIN {exit !(w > h)}' || fail "$pdf is not landscape ($w x $h)"
page_text() { pdftotext -layout -f "$1" -l "$1" "$pdf" -; }

# The first row of each sheet: left column, right column (none on the last sheet).
expect_left=(1 $((2 * rows + 1)) $((4 * rows + 1)))
expect_right=($((rows + 1)) $((3 * rows + 1)) "")
for k in 0 1 2; do
    text=$(page_text $((k + 1)))
    read -r left right rest < <(grep -m1 -E '^ *L[0-9]{4}' <<<"$text")
    [ "$left" = "$(line ${expect_left[$k]})" ] || fail "sheet $((k + 1)) left column starts with '$left'"
    want_right=${expect_right[$k]:+$(line ${expect_right[$k]})}
    [ "${right:-}" = "$want_right" ] || fail "sheet $((k + 1)) right column starts with '${right:-}', not '$want_right'"
    [ -z "${rest:-}" ] || fail "sheet $((k + 1)) first row has more than two columns: $rest"
    grep -qE "^ *Page $((k + 1)) +[^ ]+ +[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[A-Za-z.]+)? three\.txt *\$" <<<"$text" ||
        fail "sheet $((k + 1)) has no footer 'Page $((k + 1)) <date> <time> three.txt':$(echo; grep Page <<<"$text")"
    ! grep -q AFTER <<<"$text" || fail "text after Ctrl-Z printed on sheet $((k + 1))"
done
# The last sheet holds the last three lines, in its left column only.
last=$(page_text 3 | grep -oE 'L[0-9]{4}' | tr '\n' ' ')
[ "$last" = "$(line $((4 * rows + 1))) $(line $((4 * rows + 2))) $(line $((4 * rows + 3))) " ] ||
    fail "last sheet holds: $last"
# Every text line is on some sheet, in order, none twice: the blank lines were left out.
all=$(pdftotext "$pdf" - | grep -oE 'L[0-9]{4}' | sort | tr '\n' ' ')
want=$(for ((i = 1; i <= 4 * rows + 3; i++)); do line $i; echo; done | sort | tr '\n' ' ')
[ "$all" = "$want" ] || fail "the sheets do not hold each text line exactly once"
if [ -n "${PAGEPAIR_E2E_KEEP:-}" ]; then cp "$pdf" "$PAGEPAIR_E2E_KEEP"; fi
echo "PASS: 3 sheets of $rows rows per column"
