# A text file as Linux writes it (every line ended by a line feed alone) prints line by
# line: two-up from the command line, and as a listing from the window with a header on
# every page. Every line is printed once, in order, in both modes.
source "$(dirname "$0")/lib.sh"

count=400
for ((i = 1; i <= count; i++)); do printf 'N%04d numbered line\n' "$i"; done >"$WORK/lf.txt"
grep -q $'\r' "$WORK/lf.txt" && fail "the input holds a carriage return"
want=$(for ((i = 1; i <= count; i++)); do printf 'N%04d\n' "$i"; done)

# The pages of the run, one per line as "PDF PAGE", in print order: a job may be a file of
# one page or of many.
pages() {
    local pdf n p
    while read -r pdf; do
        n=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
        for ((p = 1; p <= n; p++)); do echo "$pdf $p"; done
    done < <(pdfs lf)
}
page_text() { pdftotext -layout -f "$2" -l "$2" "$1" -; }

# Waits until the PDFs hold the last line and pdfinfo reads every one.
wait_for_last_line() {
    local deadline=$((SECONDS + 60)) pdf ok
    while [ $SECONDS -lt $deadline ]; do
        ok=
        for pdf in $(pdfs lf); do
            pdfinfo "$pdf" >/dev/null 2>&1 || { ok=; break; }
            pdftotext "$pdf" - 2>/dev/null | grep -q "N$(printf %04d $count)" && ok=1
        done
        [ -n "$ok" ] && return 0
        sleep 0.5
    done
    fail "no PDF with the last line within 60 s: $(ls "$WORK")"
}

# Two-up: each sheet is a left column then a right column; pdftotext puts a row of both on
# one text line, so the first number of a row is the left column's, the second the right's.
start_app lf.txt
confirm_setup
wait_exit 60
[ "$APP_STATUS" = 0 ] || fail "two-up run ended with status $APP_STATUS"
sheets=0
got=
while read -r pdf p; do
    sheets=$((sheets + 1))
    text=$(page_text "$pdf" "$p")
    awk 'NF {n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^N[0-9][0-9][0-9][0-9]$/) n++; if (n > 2) exit 1}' <<<"$text" ||
        fail "sheet $sheets has a row of more than two lines"
    grep -qE "^ *Page $sheets +[^ ]+ +[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[A-Za-z.]+)? lf\.txt *\$" <<<"$text" ||
        fail "sheet $sheets has no footer 'Page $sheets <date> <time> lf.txt'"
    got+=$(awk '{n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^N[0-9][0-9][0-9][0-9]$/) { n++; if (n == 1) print $i; else right = right $i "\n" } }
                END {printf "%s", right}' <<<"$text")
    got+=$'\n'
done < <(pages)
[ "$sheets" -ge 2 ] || fail "two-up gave $sheets sheets for $count lines"
[ "$(grep -v '^$' <<<"$got")" = "$want" ] ||
    fail "two-up sheets do not hold every line once in order: $(diff <(echo "$want") <(grep -v '^$' <<<"$got") | head -5)"
two_up_sheets=$sheets
rm -f "$WORK"/*.pdf

# Listing: Open the file in the window, clear "Print 2 Pages on 1" (a click on it: it has
# no shortcut), Print, and OK in the print dialog.
start_app
main=$(wait_window 'Pagepair\+')
press "$main" alt+o
open=$(wait_window "Open")
xdotool type --delay 20 "$WORK/lf.txt"
press "$open" Return
still_running 1
# The check box "Print 2 Pages on 1": x 241..354 in the second panel, which starts at y 49.
"$HERE/../support/click-until-changed" "$main" 262 73 || fail "the check box did not take the click"
sleep 0.5
press "$main" alt+p
print=$(wait_window "Print")
press "$print" Return
wait_for_last_line
press "$main" alt+c
wait_exit 20
[ "$APP_STATUS" = 0 ] || fail "the window ended with status $APP_STATUS"
[ "$(pdf_count)" = 1 ] || fail "the listing gave $(pdf_count) PDFs: $(ls "$WORK")"
listing=$WORK/lf.pdf
read -r w h < <(pdfinfo "$listing" | awk '/^Page size:/ {print $3, $5}')
awk -v w="$w" -v h="$h" 'BEGIN {exit !(w < h)}' || fail "the listing is not portrait ($w x $h)"
pagecount=0
got=
while read -r pdf p; do
    pagecount=$((pagecount + 1))
    text=$(page_text "$pdf" "$p")
    # The header is the page's first text, and it counts the page.
    first=$(grep -m1 -v '^ *$' <<<"$text")
    grep -qE "^ *Page $pagecount +[^ ]+ +[0-9]{1,2}:[0-9]{2}:[0-9]{2}" <<<"$first" ||
        fail "listing page $pagecount starts with '$first', not its header"
    awk 'NF {n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^N[0-9][0-9][0-9][0-9]$/) n++; if (n > 1) exit 1}' <<<"$text" ||
        fail "listing page $pagecount has a row of more than one line"
    got+=$(grep -oE '\bN[0-9]{4}\b' <<<"$text")
    got+=$'\n'
done < <(pages)
[ "$pagecount" -ge 2 ] || fail "the listing has $pagecount pages for $count lines"
[ "$(grep -v '^$' <<<"$got")" = "$want" ] ||
    fail "the listing does not hold every line once in order: $(diff <(echo "$want") <(grep -v '^$' <<<"$got") | head -5)"
echo "PASS: $count LF-ended lines on $two_up_sheets two-up sheets and $pagecount listing pages"
