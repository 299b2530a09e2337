# "pagepair FILE" on a file that a writer appends to faster than it can be printed, without
# end: the job still ends (with status 0) while the writer writes on, and the PDF holds the
# file's lines in order, none past what the file held when the job began.
source "$(dirname "$0")/lib.sh"

seq 1 20000 | awk '{ printf "line %05d of the text\r\n", $1 }' >"$WORK/log.txt"
seq 1 20000 | awk '{ printf "appended %05d\r\n", $1 }' >"$E2E_TMP/chunk"

WRITER_PID=
stop_writer() {
    if [ -n "$WRITER_PID" ]; then kill "$WRITER_PID" 2>/dev/null || true; fi
    wait "$WRITER_PID" 2>/dev/null || true
    WRITER_PID=
}
trap 'stop_writer; cleanup' EXIT

start_app log.txt
id=$(wait_window "Print Setup - .+")
press "$id" Return
# About 500,000 lines a second, some three times faster than printing, from the moment the
# job starts; it gives up at 600 MB, so a job that never ended could not fill the disk.
(
    while [ "$(stat -c %s "$WORK/log.txt")" -lt 600000000 ]; do
        for ((j = 0; j < 5; j++)); do cat "$E2E_TMP/chunk" >>"$WORK/log.txt"; done
        sleep 0.2
    done
) &
WRITER_PID=$!
wait_exit 120
kill -0 "$WRITER_PID" 2>/dev/null || fail "the writer ended before the job: nothing shows the job ended by itself"
stop_writer
[ "$APP_STATUS" = 0 ] || fail "ended with status $APP_STATUS, not 0"

text=$E2E_TMP/text
pdftotext -layout "$WORK/log.pdf" "$text" || fail "pdftotext cannot read the PDF"
printed=$({ grep -o 'appended [0-9]*' "$text" || true; } | wc -l)
in_file=$(grep -c '^appended' "$WORK/log.txt")
# Every original line printed; of the appended ones at most those the file held when the
# job opened it, fewer than it holds now.
[ "$({ grep -o 'line [0-9]* of the text' "$text" || true; } | wc -l)" = 20000 ] || fail "not every line of the file printed"
[ "$printed" -lt "$in_file" ] || fail "printed $printed appended lines, the file holds $in_file"
echo "printed $printed appended lines; the file held $in_file by the job's end"
echo "PASS"
