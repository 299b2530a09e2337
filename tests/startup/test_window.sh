# The real program under Xvfb: it starts into its main window and ends with status 0 when
# closed by its Close button (Alt+C) or by the window manager's close; a bad settings file
# shows the error box at start-up. Screenshots go to the build folder.
source "$(dirname "$0")/../e2e/lib.sh"

SHOTS=${PAGEPAIR_BUILD_DIR:-$E2E_TMP}
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 0; }

# Bare Xvfb has no window manager: send the WM_DELETE_WINDOW message a window manager
# sends for its close button (libX11 through ctypes).
wm_close() {
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
x.XFlush(display)
x.XCloseDisplay(display)
PY
}

no_message_box() {
    if xdotool search --all --onlyvisible --pid "$APP_PID" --name '^pagepair$' >/dev/null 2>&1; then
        fail "a message box opened at start-up"
    fi
}

# 1. A plain start, closed with Alt+C.
start_app
main=$(wait_window 'Pagepair\+')
sleep 1
no_message_box
import -window root "$SHOTS/startup-main-window.png" || true
geometry=$(xdotool getwindowgeometry "$main")
grep -q 'Geometry: 378x280' <<<"$geometry" || fail "window geometry: $geometry"
press "$main" alt+c
wait_exit 20
[ "$APP_STATUS" = 0 ] || fail "Alt+C: ended with status $APP_STATUS"
[ ! -e "$EXE_DIR/Pagepair.cfg" ] || fail "the settings file was written at exit"

# 2. Closed as a window manager closes it.
start_app
main=$(wait_window 'Pagepair\+')
sleep 0.5
wm_close "$main" || fail "could not send WM_DELETE_WINDOW"
wait_exit 20
[ "$APP_STATUS" = 0 ] || fail "window manager close: ended with status $APP_STATUS"

# 3. A bad third line: the error box comes before the main window, then the window opens.
printf '/tmp/\r\nArial\r\nx\r\n' >"$EXE_DIR/Pagepair.cfg"
start_app "$WORK/never-printed.txt"
box=$(wait_window 'pagepair')
sleep 0.5
import -window root "$SHOTS/startup-error-box.png" || true
if xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Pagepair\+$' >/dev/null 2>&1; then
    fail "the main window was shown before the error box"
fi
xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Print Setup( - .*)?$' >/dev/null 2>&1 && fail "the command line was not ignored"
press "$box" Return
main=$(wait_window 'Pagepair\+')
sleep 0.5
xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Print Setup( - .*)?$' >/dev/null 2>&1 && fail "the command line was not ignored"
press "$main" alt+c
wait_exit 20
[ "$APP_STATUS" = 0 ] || fail "after the error box: ended with status $APP_STATUS"
[ "$(pdf_count)" = 0 ] || fail "something was printed"
echo "PASS"
