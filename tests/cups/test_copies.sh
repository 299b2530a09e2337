#!/usr/bin/env bash
# Copies set in the print dialog reach every sheet's job: the queue is asked for two copies
# of each one-page job (the spooler makes them, the document is not drawn twice).
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_set_default pp-a

# 160 lines: two sheets, the second one short.
pp_make_text "$PP_DIR/two.txt" 160
exe=$(pp_new_exe)
pp_start_program "$exe"
main=$(pp_window "Pagepair+")
pp_check "the file is opened" pp_open_file "$main" "$PP_DIR/two.txt"
pp_keys "$main" alt+p
id=$(pp_window Print)
pp_keys "$id" alt+c ctrl+a
pp_type "$id" 2
pp_keys "$id" Return
pp_check "the print dialog is answered OK" pp_wait 10 pp_window_closed Print

pp_check "both sheets reach the spooler while the program runs" pp_wait 30 pp_count_is pp-a 2
pp_check "no job is left waiting" pp_wait_idle 30
mapfile -t jobs < <(pp_completed pp-a)
pp_check "two jobs completed (${jobs[*]:-none})" [ "${#jobs[@]}" -eq 2 ]
k=0
for job in "${jobs[@]}"; do
    k=$((k + 1))
    id=$(pp_job_id "$job")
    f=$PP_JOBS/pp-a/job-$id.pdf
    pp_check "sheet $k asks for 2 copies (was: $(pp_job_arg pp-a copies "$id"))" \
        [ "$(pp_job_arg pp-a copies "$id")" = 2 ]
    pp_check "sheet $k is drawn once" [ "$(pp_pages "$f")" = 1 ]
    pp_check "sheet $k carries its footer" grep -Eq "^ *Page $k .* two\.txt *\$" <(pp_text "$f")
done

pp_keys "$main" alt+c
pp_wait_program 20
pp_check "Close ends the program with status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]
pp_finish
