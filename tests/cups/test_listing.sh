#!/usr/bin/env bash
# Interactive: Open, clear "Print 2 Pages on 1", Print, OK in the print dialog: the file goes
# to the default queue as one portrait listing, a header on every page; the job is in the
# spooler while the program still runs.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_set_default pp-a

# 140 lines: two portrait pages at Arial 9 on A4 (74 lines a page).
lines=140
pp_make_text "$PP_DIR/list.txt" "$lines"
exe=$(pp_new_exe)
pp_start_program "$exe"
main=$(pp_window "Pagepair+")
pp_check "the file is opened" pp_open_file "$main" "$PP_DIR/list.txt"
# "Print 2 Pages on 1" (CBtwo at 241,12 in the second row, which starts at y 49).
pp_check "the check box takes the click" pp_click "$main" 270 73
sleep 0.5
pp_keys "$main" alt+p
pp_check "the print dialog is answered OK" pp_dialog Print Return

pp_check "the job reaches the spooler while the program runs" pp_wait 30 pp_count_is pp-a 1
pp_check "the program is still running" pp_program_running
pp_check "no job is left waiting" pp_wait_idle 30
mapfile -t files < <(pp_job_files pp-a)
f=${files[0]:-/nonexistent}
pp_check "one job (${files[*]:-none})" [ "${#files[@]}" -eq 1 ]
pp_check "the listing is portrait" [ "$(pp_orientation "$f")" = portrait ]
pp_check "the listing has two pages (was: $(pp_pages "$f"))" [ "$(pp_pages "$f")" = 2 ]
for k in 1 2; do
    pp_check "page $k opens with its header" \
        grep -Eq "^ *Page $k +[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4} +[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AP]M)? *\$" \
        <(pdftotext -f $k -l $k -layout "$f" - | grep -m1 .)
done
[ -z "${PP_DEBUG:-}" ] || pp_text "$f" | grep -n -E "Page|line 0(01|7[0-9]|8[0-9])"
pp_check "every line is printed exactly once" diff <(pp_line_numbers "$f") <(seq 1 "$lines")

pp_keys "$main" alt+c
pp_wait_program 20
pp_check "Close ends the program with status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]

pp_finish
