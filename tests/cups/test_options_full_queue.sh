#!/usr/bin/env bash
# The status line while the job waits for a full queue: the server takes two jobs at most
# and two of someone else's fill it, drained slowly.
PP_MAX_JOBS=2
source "$(dirname "$0")/lib.sh"

pp_start_cupsd
pp_add_queue pp-slow
pp_set_default pp-slow
pp_set_delay pp-slow 2
echo other | lp -d pp-slow >/dev/null
echo other | lp -d pp-slow >/dev/null

tests=${PAGEPAIR_BUILD_DIR:?PAGEPAIR_BUILD_DIR names the build folder}/tests/test_printui
pp_check "the status line tells of the full queue" \
    env PAGEPAIR_CUPS_FULL_QUEUE=pp-slow QT_QPA_PLATFORM=offscreen "$tests" statusWhileQueueIsFull \
    -o "$PP_DIR/printui.txt,txt"
cat "$PP_DIR/printui.txt"
pp_check "it was not skipped" grep -q "^PASS   : TestPrintUi::statusWhileQueueIsFull" "$PP_DIR/printui.txt"
pp_check "our job arrived after the other two" pp_wait 30 pp_count_is pp-slow 3

pp_finish
