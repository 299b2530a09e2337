# Harness of the CUPS tests, sourced by tests/cups/test_*.sh.
#
# Every test runs under its own Xvfb (xvfb-run) with a private CUPS daemon: its own
# ServerRoot, spool, logs and backends in a temporary folder, reached through a Unix socket
# there and nothing else, so the machine's own CUPS set-up (/etc/cups, ~/.cups) is never
# read or written. The program and the CUPS tools find it through CUPS_SERVER, which
# libcups, and so Qt's CUPS plugin, takes before client.conf. HOME is a private folder too,
# so no ~/.cups/lpoptions picks another default.
#
# Needs root: cupsd runs a backend of mode 0700 as root, which lets ours write the job files.
# Everything lives in a folder of mode 0700, so no other user reaches the daemon.
set -euo pipefail

: "${PAGEPAIR_BINARY:?PAGEPAIR_BINARY names the executable under test}"
: "${PAGEPAIR_BACKEND:?PAGEPAIR_BACKEND names the test backend (tests/cups/pagepair-backend.cpp)}"
PP_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The whole test, Xvfb included, is bounded; timeout signals the process group, so the
# clean-up below still runs.
if [ -z "${PP_UNDER_XVFB:-}" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: the CUPS tests start a private cupsd and need root"
        exit 0
    fi
    for tool in cupsd lpadmin lpstat cupsreject cupsdisable Xvfb xdotool xclip pdfinfo pdftotext; do
        command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null || {
            echo "FAIL: $tool is missing (scripts/install-deps)"
            exit 1
        }
    done
    export PP_UNDER_XVFB=1
    exec timeout -k 10 "${PP_TEST_TIMEOUT:-240}" \
        "$(dirname "${BASH_SOURCE[0]}")/../support/with-xvfb" bash "$0" "$@"
fi

export PATH=$PATH:/usr/sbin
unset PRINTER LPDEST CUPS_USER CUPS_ENCRYPTION IPP_PORT
export LC_ALL=C TZ=UTC

PP_DIR=$(mktemp -d /tmp/ppcups.XXXXXX)
chmod 0700 "$PP_DIR"
PP_SOCKET=$PP_DIR/cups.sock
PP_JOBS=$PP_DIR/jobs
PP_CUPSD_PID=
PP_PROGRAM_PID=
PP_FAILED=0

pp_cleanup() {
    local rc=$?
    set +e
    if [ -n "$PP_PROGRAM_PID" ] && kill -0 "$PP_PROGRAM_PID" 2>/dev/null; then
        kill "$PP_PROGRAM_PID" 2>/dev/null
        sleep 0.5
        kill -9 "$PP_PROGRAM_PID" 2>/dev/null
    fi
    if [ -n "$PP_CUPSD_PID" ] && kill -0 "$PP_CUPSD_PID" 2>/dev/null; then
        kill "$PP_CUPSD_PID" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$PP_CUPSD_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$PP_CUPSD_PID" 2>/dev/null
    fi
    if [ "$rc" -ne 0 ] || [ "$PP_FAILED" -ne 0 ]; then
        echo "--- cupsd error_log (tail)"
        tail -n 30 "$PP_DIR/log/error_log" 2>/dev/null
        if [ -n "${PP_KEEP_ON_FAILURE:-}" ]; then
            echo "kept: $PP_DIR"
            return
        fi
    fi
    rm -rf "$PP_DIR"
}
trap pp_cleanup EXIT
trap 'exit 143' TERM INT HUP

pp_fail() {
    echo "FAIL: $*"
    PP_FAILED=1
}
pp_pass() { echo "ok: $*"; }
pp_check() {
    # pp_check "what" command... : passes when the command succeeds.
    local what=$1
    shift
    if "$@"; then pp_pass "$what"; else pp_fail "$what"; fi
}
pp_finish() {
    if [ "$PP_FAILED" -ne 0 ]; then
        echo "FAILED"
        exit 1
    fi
    echo "PASSED"
    exit 0
}

# Waits up to $1 seconds for the command that follows to succeed.
pp_wait() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

pp_start_cupsd() {
    mkdir -p "$PP_DIR"/{etc,bin/backend,spool/tmp,cache,state,log,home} "$PP_JOBS"
    chmod 0755 "$PP_DIR/etc" "$PP_DIR/bin" "$PP_DIR/bin/backend" "$PP_JOBS"
    # The system's filters and helpers, with a backend folder that holds only ours.
    local entry
    for entry in /usr/lib/cups/*; do
        [ "$(basename "$entry")" = backend ] || ln -s "$entry" "$PP_DIR/bin/"
    done
    install -m 0700 "$PAGEPAIR_BACKEND" "$PP_DIR/bin/backend/pagepair"

    cat >"$PP_DIR/etc/cups-files.conf" <<EOF
ServerRoot $PP_DIR/etc
ServerBin $PP_DIR/bin
RequestRoot $PP_DIR/spool
TempDir $PP_DIR/spool/tmp
CacheDir $PP_DIR/cache
StateDir $PP_DIR/state
AccessLog $PP_DIR/log/access_log
ErrorLog $PP_DIR/log/error_log
PageLog $PP_DIR/log/page_log
Printcap $PP_DIR/etc/printcap
FileDevice No
SystemGroup root
User lp
Group lp
EOF
    cat >"$PP_DIR/etc/cupsd.conf" <<EOF
LogLevel info
Listen $PP_SOCKET
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultShared No
PreserveJobHistory Yes
PreserveJobFiles No
MaxJobs ${PP_MAX_JOBS:-500}
JobRetryLimit 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    export CUPS_SERVER=$PP_SOCKET
    export HOME=$PP_DIR/home
    export XDG_RUNTIME_DIR=$PP_DIR/home/run
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
    cupsd -f -c "$PP_DIR/etc/cupsd.conf" -s "$PP_DIR/etc/cups-files.conf" \
        >"$PP_DIR/log/cupsd.out" 2>&1 &
    PP_CUPSD_PID=$!
    if ! pp_wait 20 pp_scheduler_running; then
        echo "FAIL: the private cupsd did not start"
        cat "$PP_DIR/log/cupsd.out"
        exit 1
    fi
}

pp_scheduler_running() {
    kill -0 "$PP_CUPSD_PID" && lpstat -r | grep -qx "scheduler is running"
}

# pp_add_queue NAME [PPD]: a queue on our backend, its jobs kept in $PP_JOBS/NAME. With a
# PPD the queue has that PPD's paper and margins, and passes PDF through unchanged.
pp_add_queue() {
    local name=$1 ppd=${2:-}
    mkdir -p "$PP_JOBS/$name"
    chmod 0755 "$PP_JOBS/$name"
    if [ -n "$ppd" ]; then
        lpadmin -p "$name" -E -v "pagepair:$PP_JOBS/$name" -P "$ppd" 2>&1 | grep -v -i deprecat || true
    else
        lpadmin -p "$name" -E -v "pagepair:$PP_JOBS/$name" -m raw 2>&1 | grep -v -i deprecat || true
    fi
    lpstat -p "$name" >/dev/null || {
        echo "FAIL: queue $name was not added"
        exit 1
    }
}

pp_set_default() {
    lpadmin -d "$1"
    [ "$(lpstat -d)" = "system default destination: $1" ] || {
        echo "FAIL: $1 is not the default destination: $(lpstat -d)"
        exit 1
    }
}

# Waits until no job is pending or processing.
pp_queues_idle() { [ -z "$(lpstat -o)" ]; }
pp_wait_idle() { pp_wait "${1:-30}" pp_queues_idle; }

# The finished jobs of a queue, one "queue-id" a line, in order.
# By the number after the last "-": a queue's name may hold one too.
pp_completed() { lpstat -W completed -o "$1" | awk '{ n = split($1, p, "-"); print p[n], $1 }' | sort -n | cut -d' ' -f2; }
pp_job_id() { echo "${1##*-}"; }
# The stored files of a queue's jobs, in order of job id.
pp_job_files() {
    local f
    for f in "$PP_JOBS/$1"/job-*.pdf; do [ -e "$f" ] && echo "${f##*/job-} $f"; done | sort -n | cut -d' ' -f2-
}
pp_count_files() { pp_job_files "$1" | grep -c . || true; }
pp_job_arg() { sed -n "s/^$2=//p" "$PP_JOBS/$1/job-$3.args"; }

pp_pages() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
# "landscape" or "portrait", from the first page's size.
pp_orientation() {
    pdfinfo "$1" | awk '/^Page size:/ { print ($3 > $5) ? "landscape" : "portrait"; exit }'
}
pp_text() { pdftotext -layout "$1" - 2>/dev/null; }

# A fresh folder with the executable, since it keeps Pagepair.cfg beside itself.
pp_new_exe() {
    local dir
    dir=$(mktemp -d "$PP_DIR/exe.XXXXXX")
    cp "$PAGEPAIR_BINARY" "$dir/pagepair"
    # Its help text too, or start-up would stop at "Help File not found".
    local help
    for help in "$(dirname "$PAGEPAIR_BINARY")/Pagepair.txt" \
        "${PAGEPAIR_SOURCE_DIR:-$PP_HERE/../..}/resources/Pagepair.txt"; do
        if [ -f "$help" ]; then
            cp "$help" "$dir/Pagepair.txt"
            break
        fi
    done
    echo "$dir/pagepair"
}

# pp_start_program EXE [ARGS...]: runs the program in the background, output in $PP_DIR/program.log.
pp_start_program() {
    local exe=$1
    shift
    (cd "$PP_DIR" && exec "$exe" "$@") >>"$PP_DIR/program.log" 2>&1 &
    PP_PROGRAM_PID=$!
}

# Waits up to $1 seconds for the program to end; sets PP_EXIT to its exit status, or to
# "running" when it did not end in time.
pp_wait_program() {
    local seconds=$1
    PP_EXIT=running
    if pp_wait "$seconds" pp_program_gone; then
        PP_EXIT=0
        wait "$PP_PROGRAM_PID" || PP_EXIT=$?
        PP_PROGRAM_PID=
    fi
}
pp_program_gone() { ! kill -0 "$PP_PROGRAM_PID"; }
pp_program_running() { kill -0 "$PP_PROGRAM_PID" 2>/dev/null; }

# A window title as a regular expression that matches it alone.
pp_title_re() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"; }

# pp_window TITLE [SECONDS]: the id of the program's visible window of that exact title.
pp_window() {
    local title=$1 seconds=${2:-20} id
    id=$(timeout "$seconds" xdotool search --all --sync --onlyvisible --pid "$PP_PROGRAM_PID" \
        --name "$(pp_title_re "$title")" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] || {
        echo "FAIL: no window \"$title\" within $seconds s" >&2
        return 1
    }
    echo "$id"
}

# Gives the window the keyboard (there is no window manager) unless it has it already, and
# types keys into it.
pp_focus() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    sleep 0.3
}
pp_keys() {
    local id=$1
    shift
    pp_focus "$id"
    xdotool key --delay 80 "$@"
}
pp_type() {
    local id=$1
    shift
    pp_focus "$id"
    xdotool type --delay 30 "$@"
}
# pp_click WINDOW X Y: a click on a check box, made again only if the program lost it.
pp_click() { "$(dirname "${BASH_SOURCE[0]}")/../support/click-until-changed" "$@"; }

pp_has_window() { pp_window "$@" >/dev/null; }
# pp_no_window TITLE SECONDS: no such window turns up within that time.
pp_no_window() { ! pp_window "$1" "$2" >/dev/null 2>&1; }

# Waits until the window has gone (the dialog was answered).
pp_window_closed() { ! xdotool search --all --onlyvisible --pid "$PP_PROGRAM_PID" --name "$(pp_title_re "$1")" >/dev/null 2>&1; }

# pp_message_text ID: the text of a message box. Its label is selectable by mouse: a triple
# click selects the paragraph, which X then holds as the primary selection.
pp_message_text() {
    xdotool mousemove --window "$1" 100 18 click --repeat 3 --delay 60 1
    sleep 0.4
    timeout 5 xclip -selection primary -o 2>/dev/null || true
}


# pp_make_text FILE N: N numbered lines with CR LF ends, "line 001 ..." onwards.
pp_make_text() {
    local i
    for ((i = 1; i <= $2; i++)); do printf 'line %03d of the text\r\n' "$i"; done >"$1"
}

# The line numbers a job's text carries, in increasing order.
pp_line_numbers() { pp_text "$1" | grep -o 'line [0-9]\{3\}' | awk '{print $2 + 0}' | sort -n; }

# pp_dialog TITLE KEYS...: waits for the dialog, types the keys into it and waits until it
# has gone.
pp_dialog() {
    local title=$1 id
    shift
    id=$(pp_window "$title") || return 1
    pp_keys "$id" "$@"
    pp_wait 10 pp_window_closed "$title" || {
        echo "FAIL: \"$title\" still open after the keys $*" >&2
        return 1
    }
}

# pp_open_file MAIN PATH: the Open command, the path typed into the file dialog.
pp_open_file() {
    local main=$1 path=$2 id
    pp_keys "$main" alt+o
    id=$(pp_window Open) || return 1
    # The dialog fills the name field once it has read its folder: type after that.
    sleep 1
    pp_keys "$id" ctrl+a
    pp_type "$id" "$path"
    sleep 0.3
    pp_keys "$id" Return
    # A Return can go to the name completer's list; the next one answers the dialog.
    if ! pp_wait 3 pp_window_closed Open; then
        pp_keys "$id" Return
        pp_wait 10 pp_window_closed Open || {
            echo "FAIL: the file dialog did not take $path" >&2
            return 1
        }
    fi
}

# pp_error_box [SECONDS]: waits for the program's error box, prints its text, answers OK.
pp_error_box() {
    # Titled with the application's title, which comes from the executable's name.
    local id
    id=$(pp_window pagepair "${1:-20}") || return 1
    pp_message_text "$id"
    echo
    pp_keys "$id" Return
    pp_wait 10 pp_window_closed pagepair || echo "FAIL: the error box stayed open" >&2
}
# pp_set_delay QUEUE SECONDS: the queue's backend takes that long for each job, so jobs pile
# up on the server.
pp_set_delay() { echo "$2" >"$PP_JOBS/$1/delay"; }

# pp_count_is QUEUE N: the backend holds N jobs of the queue.
pp_count_is() { [ "$(pp_count_files "$1")" -eq "$2" ]; }

# pp_unattended FILE [KEYS...]: one unattended run of FILE, the keys typed into its set-up
# dialog before Return; true when it ended with status 0 and the queues are idle again.
pp_unattended() {
    local file=$1 name exe id
    shift
    name=$(basename "$file")
    exe=$(pp_new_exe)
    pp_start_program "$exe" "$file"
    id=$(pp_window "Print Setup - $name") || return 1
    [ $# -eq 0 ] || pp_keys "$id" "$@"
    pp_keys "$id" Return
    pp_wait 10 pp_window_closed "Print Setup - $name" || return 1
    pp_wait_program 90
    [ "$PP_EXIT" = 0 ] && pp_wait_idle 60
}
