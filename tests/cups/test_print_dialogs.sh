#!/usr/bin/env bash
# The print dialogs on the real program: a CUPS queue's options chosen by keyboard reach its
# job, "Print to PDF" writes its file where the dialog said, the unattended set-up dialog
# names the file, the preview window opens from the dialog and closes on Escape. Screenshots of each dialog go to $PAGEPAIR_SHOTS (docs/ for the README).
source "$(dirname "$0")/lib.sh"

shots=${PAGEPAIR_SHOTS:-$PP_DIR/shots}
mkdir -p "$shots"
shoot() {
    sleep 0.8
    import -window "$1" "$shots/$2" && echo "screenshot: $shots/$2"
}

pp_start_cupsd
pp_add_queue pp-office "$PP_HERE/office.ppd"
pp_add_queue pp-wide "$PP_HERE/wide-margins.ppd"
pp_set_default pp-office
cupsdisable -r "out of paper" pp-wide

{
    printf 'Quarterly report\r\n\r\n'
    for ((i = 1; i <= 150; i++)); do printf '%3d  Item %d of the report, with its figures\r\n' "$i" "$i"; done
} >"$PP_DIR/report.txt"

# The unattended run's set-up dialog, cancelled: the main window opens, Close ends it.
exe=$(pp_new_exe)
pp_start_program "$exe" "$PP_DIR/report.txt"
pp_check "the unattended set-up dialog names the file" pp_has_window "Print Setup - report.txt"
setup=$(pp_window "Print Setup - report.txt")
pp_keys "$setup" Escape
main=$(pp_window "Pagepair+")
pp_keys "$main" alt+c
pp_wait_program 20
pp_check "cancelled, then closed: status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]

exe=$(pp_new_exe)
pp_start_program "$exe"
main=$(pp_window "Pagepair+")
pp_check "the file is opened" pp_open_file "$main" "$PP_DIR/report.txt"

# On the default queue: two-sided, short edge (the last choice of its list).
pp_keys "$main" alt+p
dialog=$(pp_window Print)
shoot "$dialog" print-dialog-queue.png
# The printer list open: each queue with its state. The list is a window of its own, so the
# screen is taken and trimmed to what is on it.
pp_keys "$dialog" alt+p F4
sleep 0.8
import -window root png:- | convert - -trim +repage "$shots/print-dialog-printers.png" &&
    echo "screenshot: $shots/print-dialog-printers.png"
pp_keys "$dialog" Escape
pp_keys "$dialog" alt+t End
pp_keys "$dialog" Return
pp_check "the print dialog is answered OK" pp_wait 10 pp_window_closed Print
pp_check "the job reaches the queue" pp_wait 30 pp_count_is pp-office 1
job=$(pp_job_files pp-office | head -n 1)
id=$(basename "$job" .pdf)
id=${id#job-}
options=$(pp_job_arg pp-office options "$id")
echo "the job's options: $options"
pp_check "it goes two-sided on the short edge" grep -q "sides=two-sided-short-edge" <<<"$options"
pp_check "the sheet is in it" grep -q "Quarterly report" <(pp_text "$job")

# "Print to PDF", the last printer of the list: the file goes to the current folder.
pp_check "the file is opened again" pp_open_file "$main" "$PP_DIR/report.txt"
pp_keys "$main" alt+p
dialog=$(pp_window Print)
pp_keys "$dialog" alt+p End
shoot "$dialog" print-dialog-pdf.png
# The preview window from the dialog's button: the first sheet fitted, Escape back.
pp_keys "$dialog" alt+v
pp_check "Preview... opens the preview window" pp_wait 10 pp_has_window "Preview - report.txt"
preview=$(pp_window "Preview - report.txt")
shoot "$preview" preview-window.png
pp_keys "$preview" Escape
pp_check "Escape closes it" pp_wait 10 pp_window_closed "Preview - report.txt"
pp_check "the print dialog stays" pp_has_window Print
pp_keys "$dialog" Return
pp_check "the print dialog is answered OK" pp_wait 10 pp_window_closed Print
pp_check "the PDF, named after the file, is written to the folder the dialog showed" \
    pp_wait 30 test -f "$PP_DIR/report.pdf"
pp_check "it holds the sheet" grep -q "Quarterly report" <(pp_text "$PP_DIR/report.pdf")
pp_check "its title is the file's name" grep -qx "Title: *report.txt" <(pdfinfo "$PP_DIR/report.pdf")
shoot "$main" main-window-printed.png

pp_keys "$main" alt+c
pp_wait_program 20
pp_check "Close ends the program with status 0 (was: $PP_EXIT)" [ "$PP_EXIT" = 0 ]
pp_finish
