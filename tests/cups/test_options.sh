#!/usr/bin/env bash
# What the dialogs learn of the private cupsd's queues: their states with the reasons given,
# the options each one's PPD offers (as CUPS derives them), and its paper sizes.
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-office "$PP_HERE/office.ppd"
pp_add_queue pp-wide "$PP_HERE/wide-margins.ppd"
pp_add_queue pp-raw
pp_set_default pp-office
cupsdisable -r "out of paper" pp-wide
cupsreject -r "maintenance" pp-raw

tests=${PAGEPAIR_BUILD_DIR:?PAGEPAIR_BUILD_DIR names the build folder}/tests/test_printui
pp_check "the queue cases of test_printui pass" \
    env PAGEPAIR_CUPS_QUEUES=1 PAGEPAIR_CUPS_JOBS="$PP_JOBS" QT_QPA_PLATFORM=offscreen "$tests" -o "$PP_DIR/printui.txt,txt"
cat "$PP_DIR/printui.txt"
# The full-queue case has a script of its own (test_options_full_queue.sh).
pp_check "none of them was skipped" \
    [ "$(grep '^SKIP' "$PP_DIR/printui.txt" | grep -vc 'statusWhileQueueIsFull')" = 0 ]

pp_finish
