#!/usr/bin/env bash
# A long file with a job for each sheet, to a queue that drains more slowly than the jobs
# come and a server that holds a hundred: the full queue is waited out over and over, and
# every one of the 1,500 and more sheets arrives, once, in order.
PP_MAX_JOBS=100
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-slow
pp_set_default pp-slow
pp_set_delay pp-slow 0.005

# At Arial 9 a sheet holds fewer than 110 lines on the queue's paper.
lines=165000
awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "line %06d of the text\r\n", i }' \
    >"$PP_DIR/long.txt"

pp_check "the run ends with status 0" pp_unattended "$PP_DIR/long.txt" alt+j
mapfile -t files < <(pp_job_files pp-slow)
sheets=${#files[@]}
last=${files[$((sheets - 1))]:-/nonexistent}
pp_check "1,500 sheets or more arrived ($sheets)" [ "$sheets" -ge 1500 ]
pp_check "the last job is the last sheet" grep -Eq "^ *Page $sheets .* long\.txt *\$" <(pp_text "$last")
first_id=$(basename "${files[0]:-/job-0.pdf}" .pdf)
last_id=$(basename "$last" .pdf)
pp_check "the jobs are numbered one after another" \
    [ $((${last_id#job-} - ${first_id#job-} + 1)) -eq "$sheets" ]
pp_check "every line is printed exactly once, in order" \
    diff -q <(for f in "${files[@]}"; do pdftotext "$f" - | grep -o 'line [0-9]\{6\}'; done |
        awk '{print $2 + 0}') <(seq 1 "$lines")
pp_check "the server turned jobs away while it was full" \
    grep -q "client-error-not-possible for Create-Job" "$PP_DIR/log/error_log"

pp_finish
