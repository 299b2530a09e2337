#!/usr/bin/env bash
# A queue whose server holds as many jobs as it will take (a low MaxJobs, a backend that
# drains slowly): "Too many active jobs" is waited out and every job arrives. Once with a job
# for each sheet (some nine jobs through a limit of two), once bound (the one job waits
# behind two others).
PP_MAX_JOBS=2
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-slow
pp_set_default pp-slow
pp_set_delay pp-slow 0.4

# Some nine sheets at Arial 9 on the queue's paper.
lines=880
pp_make_text "$PP_DIR/eight.txt" "$lines"

# run KEYS...: an unattended run, the keys typed into the set-up dialog before Return.
run() { pp_unattended "$PP_DIR/eight.txt" "$@"; }

pp_check "the run with a job for each sheet ends with status 0" run alt+j
mapfile -t files < <(pp_job_files pp-slow)
sheets=${#files[@]}
pp_check "a job for each sheet arrived ($sheets)" [ "$sheets" -ge 6 ]
pp_check "every line is printed exactly once, in order" \
    diff <(for f in "${files[@]}"; do pp_line_numbers "$f"; done) <(seq 1 "$lines")
pp_check "the server turned jobs away while it was full" \
    grep -q "client-error-not-possible for Create-Job" "$PP_DIR/log/error_log"
rm -f "$PP_JOBS"/pp-slow/job-*

# Two jobs of someone else fill the server first.
pp_set_delay pp-slow 2
echo other | lp -d pp-slow >/dev/null
echo other | lp -d pp-slow >/dev/null
pp_check "the bound run ends with status 0" run
mapfile -t files < <(pp_job_files pp-slow)
pp_check "the two other jobs and ours arrived (${#files[@]})" [ "${#files[@]}" -eq 3 ]
ours=${files[2]:-/nonexistent}
pp_check "ours came last, all $sheets sheets in it" [ "$(pp_pages "$ours")" = "$sheets" ]
pp_check "every line is printed exactly once, in order" diff <(pp_line_numbers "$ours") <(seq 1 "$lines")

pp_finish
