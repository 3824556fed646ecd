#!/usr/bin/env bash
# One program, started offscreen in a directory of its own, serves one
# heartbeat and one test (or, for the display, one message) and is ended
# with SIGTERM: it must answer and then end with status 0.
#   smoke.sh reader  PROGRAM STATION_TOOL DB_TOOL   (settings file and command line)
#   smoke.sh fixed   PROGRAM STATION_TOOL DB_TOOL   (KELVANE_PORT and KELVANE_DSN)
#   smoke.sh display PROGRAM
#   smoke.sh classic PROGRAM STATION_TOOL DB_TOOL   (a station on a pseudo-terminal)
#   smoke.sh web     PROGRAM DB_TOOL                (one page over TCP)
set -euo pipefail
kind=$1 program=$2 station=${3:-} dbtool=${4:-}
name=$(basename "$program")
home=$(mktemp -d)
pid=
finish() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    [ -n "${socat:-}" ] && kill "$socat" 2>/dev/null || true
    rm -rf "$home"
}
trap finish EXIT
fail() { echo "smoke $name: $*" >&2; [ -f "$home/err" ] && cat "$home/err" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen KELVANE_HOME=$home XDG_RUNTIME_DIR=$home

# Waits up to 10 s for a line in a file, while the program runs.
wait_for() {
    local file=$1 text=$2
    for _ in $(seq 1 200); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || fail "ended at start-up"
        sleep 0.05
    done
    fail "never said \"$text\""
}

source "$(dirname "$0")/../../scripts/lib/ports.sh"

case $kind in
reader | fixed)
    "$dbtool" init "sqlite:$home/esd.db" --demo >/dev/null
    # The reader's bind is the final word on the port: when another process
    # took it first, the reader ends at once, silently, with status 3, and
    # starts again on another one.
    up=false
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        if [ "$kind" = reader ]; then
            printf -- '-dsn sqlite:esd.db\r\n-port %s\r\n' "$port" >"$home/kelvane-8001.set"
        else
            export KELVANE_PORT=$port KELVANE_DSN=sqlite:esd.db
        fi
        (cd "$home" && exec "$program") 2>"$home/err" &
        pid=$!
        for _ in $(seq 1 100); do
            if "$station" --tcp "127.0.0.1:$port" --timeout 300 --quiet heartbeat >/dev/null 2>&1; then up=true; break; fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        $up && break
        kill -0 "$pid" 2>/dev/null && fail "no answer to a heartbeat"
        status=0
        wait "$pid" || status=$?
        pid=
        [ "$status" -eq 3 ] && [ ! -s "$home/err" ] || fail "ended at start-up"
    done
    $up || fail "no port could be bound"
    out=$("$station" --tcp "127.0.0.1:$port" --quiet test 173644 5.00 8.00 4.10) || fail "no verdict: $out"
    case $out in *'Anna Keller    $pPQSW'*) ;; *) fail "unexpected verdict: $out" ;; esac
    ;;
classic)
    "$dbtool" init "sqlite:$home/esd.db" --demo >/dev/null
    socat pty,raw,echo=0,link="$home/ttyA" pty,raw,echo=0,link="$home/ttyB" &
    socat=$!
    for _ in $(seq 1 100); do [ -e "$home/ttyA" ] && [ -e "$home/ttyB" ] && break; sleep 0.05; done
    (cd "$home" && exec "$program" -serialport 1 "$home/ttyA") >"$home/out" 2>"$home/err" &
    pid=$!
    wait_for "$home/out" "port 1: $home/ttyA open"
    out=$("$station" --serial "$home/ttyB" --classic --station 001 --quiet test 173644 P FL FH) || fail "no reply: $out"
    case $out in *'Anna Keller     $SW'*) ;; *) fail "unexpected reply: $out" ;; esac
    ;;
web)
    dbtool=$3
    "$dbtool" init "sqlite:$home/esd.db" --demo >/dev/null
    (cd "$home" && exec "$program" --dsn sqlite:esd.db --reader "$home" --listen 127.0.0.1:0) >"$home/out" 2>"$home/err" &
    pid=$!
    wait_for "$home/out" "serving http://127.0.0.1:"
    port=$(sed -n 's|.*serving http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$home/out")
    out=$(python3 - "$port" <<'PY'
import sys, urllib.request
with urllib.request.urlopen('http://127.0.0.1:%s/api/report' % sys.argv[1], timeout=10) as r:
    print(r.status, r.read().decode())
PY
) || fail "no answer"
    case $out in '200 '*'"untested":'*) ;; *) fail "unexpected answer: ${out:0:300}" ;; esac
    ;;
display)
    socat pty,raw,echo=0,link="$home/ttyA" pty,raw,echo=0,link="$home/ttyB" &
    socat=$!
    for _ in $(seq 1 100); do [ -e "$home/ttyA" ] && [ -e "$home/ttyB" ] && break; sleep 0.05; done
    TESSAVIEW_SNAPSHOT=$home/screen.png "$program" -serialport 1 "$home/ttyA" 2>"$home/err" &
    pid=$!
    # (The line buffers the message until the display opens it.)
    printf 'Result:173644, 5.00, 8.00, 4.10, Anna Keller    $pPQSW@26/12/13 07:30:00\r%%' >"$home/ttyB"
    # The screen written after the message shows its name (in the state the
    # picture carries, compressed).
    shown() {
        python3 - "$home/screen.png" <<'PY' 2>/dev/null
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at = 8
while at + 8 <= len(data):
    (size,) = struct.unpack(">I", data[at:at + 4])
    if data[at + 4:at + 8] == b"zTXt":
        body = data[at + 8:at + 8 + size]
        key, _, rest = body.partition(b"\0")
        if b"Anna Keller" in zlib.decompress(rest[1:]):
            sys.exit(0)
    at += 12 + size
sys.exit(1)
PY
    }
    for _ in $(seq 1 200); do shown && break; sleep 0.05; done
    shown || fail "the message never reached the screen"
    kill -0 "$pid" 2>/dev/null || fail "ended on a message"
    ;;
*)
    echo "usage: smoke.sh reader|fixed|classic|display|web PROGRAM [STATION_TOOL DB_TOOL | DB_TOOL]" >&2
    exit 2
    ;;
esac

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "ended with status $status on SIGTERM"
echo "smoke $name: ok"
