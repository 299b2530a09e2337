#!/usr/bin/env bash
# A file named on the command line: only the set-up dialog is asked (OK), then every sheet
# reaches the default queue as a job of its own and the program ends by itself.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_add_queue pp-b
pp_set_default pp-a

# 270 lines: three sheets at Arial 9 on A4 landscape (55 rows a column), the last one short.
lines=270
pp_make_text "$PP_DIR/three.txt" "$lines"
exe=$(pp_new_exe)
pp_start_program "$exe" "$PP_DIR/three.txt"
pp_check "the set-up dialog is asked and answered OK" pp_dialog "Print Setup - three.txt" Return
pp_wait_program 60
pp_check "the program ends by itself with status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]
pp_check "no job is left waiting" pp_wait_idle 30

mapfile -t jobs < <(pp_completed pp-a)
mapfile -t files < <(pp_job_files pp-a)
pp_check "three jobs reached the default queue (${jobs[*]:-none})" [ "${#jobs[@]}" -eq 3 ]
pp_check "the other queue got none" [ -z "$(pp_completed pp-b)" ]
pp_check "the backend stored three jobs" [ "${#files[@]}" -eq 3 ]

previous=0
for k in 1 2 3; do
    f=${files[k - 1]:-}
    [ -n "$f" ] || continue
    id=$(basename "$f" .pdf)
    id=${id#job-}
    pp_check "sheet $k is one page" [ "$(pp_pages "$f")" = 1 ]
    pp_check "sheet $k is landscape" [ "$(pp_orientation "$f")" = landscape ]
    pp_check "sheet $k carries its footer" \
        grep -Eq "^ *Page $k +[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4} +[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AP]M)? +three\.txt *\$" \
        <(pp_text "$f")
    pp_check "sheet $k has no document title" [ -z "$(pp_job_arg pp-a title "$id")" ]
    pp_check "sheet $k is one copy" [ "$(pp_job_arg pp-a copies "$id")" = 1 ]
    # Each sheet goes on where the one before it ended.
    first=$(pp_line_numbers "$f" | head -n 1)
    pp_check "sheet $k starts at line $((previous + 1)) (was ${first:-none})" [ "${first:-0}" = $((previous + 1)) ]
    previous=$(pp_line_numbers "$f" | tail -n 1)
done
pp_check "every line is printed exactly once" \
    diff <(for f in "${files[@]}"; do pp_line_numbers "$f"; done) <(seq 1 "$lines")
pp_check "the settings file is written beside the executable" [ -f "$(dirname "$exe")/Pagepair.cfg" ]

pp_finish
