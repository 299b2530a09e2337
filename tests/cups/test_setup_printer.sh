#!/usr/bin/env bash
# The printer chosen in the set-up dialog of the unattended run is the one that gets the
# jobs, and its own page area lays them out: a queue with wide margins moves the text and
# holds fewer rows than the default queue.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-a
pp_add_queue pp-b "$PP_HERE/wide-margins.ppd"
pp_set_default pp-a

lines=200
pp_make_text "$PP_DIR/text.txt" "$lines"

# run QUEUE-TO-PICK: one unattended run; the set-up dialog's printer list is set to it.
run() {
    local exe id
    exe=$(pp_new_exe)
    pp_start_program "$exe" "$PP_DIR/text.txt"
    id=$(pp_window "Print Setup - text.txt") || return 1
    pp_keys "$id" alt+p
    pp_type "$id" "$1"
    pp_keys "$id" Return
    pp_wait 10 pp_window_closed "Print Setup - text.txt" || return 1
    pp_wait_program 60
    [ "$PP_EXIT" = 0 ] && pp_wait_idle 30
}

# The position of the first word on a job's page, in points: "x y".
origin() { pdftotext -bbox "$1" - | grep -m1 '<word' | sed -E 's/.*xMin="([0-9.]+)" yMin="([0-9.]+)".*/\1 \2/'; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a - b < 0.5 && b - a < 0.5) }'; }

pp_check "the run on the chosen queue ends with status 0" run pp-b
pp_check "the default queue got no job" [ -z "$(pp_completed pp-a)" ]
mapfile -t wide < <(pp_job_files pp-b)
pp_check "the chosen queue got the sheets (${#wide[@]} job)" \
    [ "${#wide[@]}" -eq 1 ] && [ "$(pp_pages "${wide[0]}")" -ge 2 ]
pp_check "every line is printed exactly once on it" \
    diff <(for f in "${wide[@]}"; do pp_line_numbers "$f"; done) <(seq 1 "$lines")

pp_check "the run on the default queue ends with status 0" run pp-a
mapfile -t plain < <(pp_job_files pp-a)
pp_check "the default queue got the sheets (${#plain[@]} job)" \
    [ "${#plain[@]}" -eq 1 ] && [ "$(pp_pages "${plain[0]}")" -ge 2 ]
pp_check "every line is printed exactly once on it" \
    diff <(for f in "${plain[@]}"; do pp_line_numbers "$f"; done) <(seq 1 "$lines")

read -r wx wy < <(origin "${wide[0]:-/nonexistent}") || true
read -r px py < <(origin "${plain[0]:-/nonexistent}") || true
echo "first word at ($wx, $wy) pt on pp-b, ($px, $py) pt on pp-a"
pp_check "on the wide queue the text starts at its 1 inch left margin" near "${wx:-0}" 72
pp_check "on the wide queue the text starts at its half inch top margin" near "${wy:-0}" 36
pp_check "the default queue's page area is another one" [ "${px:-72}" != "${wx:-72}" ]
# The rows of a full sheet: the job's first page.
page_rows() { pdftotext -f 1 -l 1 -layout "$1" - 2>/dev/null | grep -o 'line [0-9]\{3\}' | wc -l; }
wrows=$(page_rows "${wide[0]:-/nonexistent}")
prows=$(page_rows "${plain[0]:-/nonexistent}")
echo "a full sheet holds $wrows lines on pp-b, $prows on pp-a"
pp_check "the wide margins leave fewer rows" [ "$wrows" -lt "$prows" ]

pp_finish
