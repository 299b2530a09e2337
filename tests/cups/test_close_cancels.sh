#!/usr/bin/env bash
# Close in the window of "pagepair FILE" while its bound job streams to a CUPS queue: the
# job is cancelled on the server, never completed, nothing reaches the backend, and the
# program ends with status 1 soon after the Close.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_set_default pp-a

seq 1 2000000 | awk '{ printf "line %06d of a long file\r\n", $1 }' >"$PP_DIR/long.txt"
has_job() { [ -n "$(lpstat -o pp-a)" ]; }

exe=$(pp_new_exe)
pp_start_program "$exe" "$PP_DIR/long.txt"
pp_dialog "Print Setup - long.txt" Return
pp_check "the job gets under way on the server" pp_wait 60 has_job
id=$(pp_job_id "$(lpstat -o pp-a | awk 'NR == 1 {print $1}')")
main=$(pp_window "Pagepair+")
sleep 0.2
pp_check "the program is still printing" pp_program_running
start=$(date +%s%N)
pp_keys "$main" alt+c
pp_wait_program 30
took=$((($(date +%s%N) - start) / 1000000))
echo "the program ended $took ms after the Close"
pp_check "exit status 1 (was: $PP_EXIT)" [ "$PP_EXIT" = 1 ]
pp_check "no job is left active on the server" pp_wait_idle 30
pp_check "job $id is among the finished ones" grep -qx "pp-a-$id" <(pp_completed pp-a)
pp_check "job $id never reached the backend" [ ! -e "$PP_JOBS/pp-a/job-$id.pdf" ]
pp_check "nothing reached the backend at all" [ "$(pp_count_files pp-a)" = 0 ]

pp_finish
