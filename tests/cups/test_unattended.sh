#!/usr/bin/env bash
# A file named on the command line: only the set-up dialog is asked (OK), then the sheets
# reach the default queue and the program ends by itself. By default they are one job, a
# page per sheet in order; with "A print job for each sheet" ticked, a job each.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_add_queue pp-b
pp_set_default pp-a

# 270 lines: three sheets at Arial 9 on the queue's paper, the last one short.
lines=270
pp_make_text "$PP_DIR/three.txt" "$lines"

# footer_re K: the footer of sheet K.
footer_re() {
    echo "^ *Page $1 +[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4} +[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AP]M)? +three\.txt *\$"
}

# run KEYS...: one unattended run, the keys typed into the set-up dialog before Return.
run() { pp_unattended "$PP_DIR/three.txt" "$@"; }

pp_check "the bound run ends by itself with status 0" run
mapfile -t jobs < <(pp_completed pp-a)
mapfile -t files < <(pp_job_files pp-a)
pp_check "one job reached the default queue (${jobs[*]:-none})" [ "${#jobs[@]}" -eq 1 ]
pp_check "the other queue got none" [ -z "$(pp_completed pp-b)" ]
f=${files[0]:-/nonexistent}
id=$(basename "$f" .pdf)
id=${id#job-}
pp_check "the job holds the three sheets (was: $(pp_pages "$f"))" [ "$(pp_pages "$f")" = 3 ]
pp_check "the job is landscape" [ "$(pp_orientation "$f")" = landscape ]
for k in 1 2 3; do
    pp_check "page $k carries the footer of sheet $k" \
        grep -Eq "$(footer_re $k)" <(pdftotext -f $k -l $k -layout "$f" -)
done
pp_check "the job is named after the file" [ "$(pp_job_arg pp-a title "$id")" = three.txt ]
pp_check "the job is one copy" [ "$(pp_job_arg pp-a copies "$id")" = 1 ]
pp_check "every line is printed exactly once, in order" diff <(pp_line_numbers "$f") <(seq 1 "$lines")
rm -f "$PP_JOBS"/pp-a/job-*

pp_check "the run with a job for each sheet ends by itself with status 0" run alt+j
mapfile -t files < <(pp_job_files pp-a)
pp_check "three jobs reached the default queue" [ "$(pp_completed pp-a | wc -l)" -eq 4 ]
pp_check "the backend stored three jobs" [ "${#files[@]}" -eq 3 ]
previous=0
for k in 1 2 3; do
    f=${files[k - 1]:-}
    [ -n "$f" ] || continue
    pp_check "sheet $k is one page" [ "$(pp_pages "$f")" = 1 ]
    pp_check "sheet $k is landscape" [ "$(pp_orientation "$f")" = landscape ]
    pp_check "sheet $k carries its footer" grep -Eq "$(footer_re $k)" <(pp_text "$f")
    # Each sheet goes on where the one before it ended: the jobs are in sheet order.
    first=$(pp_line_numbers "$f" | head -n 1)
    pp_check "sheet $k starts at line $((previous + 1)) (was ${first:-none})" [ "${first:-0}" = $((previous + 1)) ]
    previous=$(pp_line_numbers "$f" | tail -n 1)
done
pp_check "every line is printed exactly once" \
    diff <(for f in "${files[@]}"; do pp_line_numbers "$f"; done) <(seq 1 "$lines")

pp_finish
