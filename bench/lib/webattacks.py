#!/usr/bin/env python3
# The attacks of bench/web-attacks, which makes the site's database and runs
# this: each attack on a fresh kelvane-web of each build in turn, warmed as
# after a start, with a normal client asking cheap pages meanwhile. Asserts
# nothing; prints one table. Standard library only.
import argparse
import base64
import datetime
import os
import re
import resource
import select
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
from urllib.parse import urlencode

# The attacks come from another address than the normal client, as they
# would: a limit per address is then seen for what it is worth.
CLIENT = '127.0.0.1'
ATTACKER = '127.0.0.2'
FORM_ATTACKER = '127.0.0.3'

CLIENT_TIMEOUT = 40.0     # the normal client's patience, past the database's 30 s
CLIENT_PAUSE = 0.075      # between the normal client's requests
WARM_TIMEOUT = 120.0      # for the log line saying the reports are read
EXIT_LIMIT = 90.0         # an exit not done by then is forced and shown as ">"
BODY_SECONDS = 20.0
IDLE_SECONDS = 15.0
SLOW_SECONDS = 25.0
HUNG_SECONDS = 35.0       # longer than the database time-out, so that it shows
PIPE_SECONDS = 15.0
NOINDEX_SECONDS = 10.0
USER, PASSWORD = 'esd', 'bench-pass'

live = []                 # the processes started here, for the cleanup


class Failure(Exception):
    pass


def say(text):
    print(text, file=sys.stderr, flush=True)


# --- one figure of one build -------------------------------------------------

class Fig:
    def __init__(self, value, unit='', note='', text=None):
        self.value, self.unit, self.note, self.text = value, unit, note, text

    def __str__(self):
        if self.text is not None:
            return self.text
        if self.value is None:
            return 'n/a'
        v = self.value
        if self.unit == 's':
            shown = f'{v:.1f} s'
        elif self.unit in ('ms', 'MB', '%'):
            shown = f'{v:.0f} {self.unit}'
        elif self.unit == 'GB':
            shown = f'{v:.2f} GB'
        elif self.unit == '/s':
            shown = f'{v:.1f}/s'
        else:
            shown = f'{v:g}{" " + self.unit if self.unit else ""}'
        return f'{shown} ({self.note})' if self.note else shown


def na(why=''):
    return Fig(None, text='n/a' + (f' ({why})' if why else ''))


def ms(seconds):
    return Fig(seconds * 1000, 'ms')


# --- HTTP as a client sends it -----------------------------------------------

def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


TLS = tls_context()


def basic(user, password):
    return 'Basic ' + base64.b64encode(f'{user}:{password}'.encode()).decode()


def connect(web, source, timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect((CLIENT, web.port))
        if web.tls:
            s = TLS.wrap_socket(s, server_hostname='localhost')
        return s
    except BaseException:
        s.close()
        raise


def request_bytes(web, path, method='GET', auth=None, close=True, headers=(), body=b''):
    lines = [f'{method} {path} HTTP/1.1', f'Host: {CLIENT}:{web.port}']
    if auth:
        lines.append(f'Authorization: {auth}')
    lines += list(headers)
    if body:
        lines.append(f'Content-Length: {len(body)}')
    if close:
        lines.append('Connection: close')
    return ('\r\n'.join(lines) + '\r\n\r\n').encode() + body


def status_of(data):
    m = re.match(rb'HTTP/1\.[01] (\d{3})', data)
    return int(m.group(1)) if m else None


def fetch(web, path, timeout=CLIENT_TIMEOUT, source=CLIENT, auth=None):
    """One request on a connection of its own: (status or None, seconds, answer)."""
    started = time.monotonic()
    deadline = started + timeout
    data = b''
    s = None
    try:
        s = connect(web, source, timeout)
        s.sendall(request_bytes(web, path, auth=auth))
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            s.settimeout(left)
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        status = status_of(data)
    except OSError:
        status = None
    finally:
        if s:
            s.close()
    return status, time.monotonic() - started, data


def read_answer(s, deadline):
    """One answer on a kept connection (its head and a Content-Length body)."""
    data = b''
    while b'\r\n\r\n' not in data:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError('closed')
        data += chunk
    head, _, body = data.partition(b'\r\n\r\n')
    m = re.search(rb'\r\ncontent-length:\s*(\d+)', head, re.I)
    length = int(m.group(1)) if m else 0
    while len(body) < length:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return status_of(head), head, body


class Client:
    """The normal client: a cheap page, then another, each on a new connection."""

    def __init__(self, web, paths, auth=None):
        self.web, self.paths, self.auth = web, paths, auth
        self.samples = []    # (seconds, answered 200)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        i = 0
        while not self.stopping.is_set():
            status, seconds, _ = fetch(self.web, self.paths[i % len(self.paths)], auth=self.auth)
            self.samples.append((seconds, status == 200))
            i += 1
            self.stopping.wait(CLIENT_PAUSE)

    def finish(self):
        """Stops it after the request under way (as long as that takes)."""
        self.stopping.set()
        self.thread.join(CLIENT_TIMEOUT + 5)
        return self.figures()

    def figures(self):
        times = sorted(t for t, _ in self.samples)
        if not times:
            return [('client median', na('no answer')), ('client p99', na()), ('client failed', na())]
        p99 = times[min(len(times) - 1, max(0, -(-99 * len(times) // 100) - 1))]
        failed = sum(1 for _, ok in self.samples if not ok)
        return [('client median', ms(statistics.median(times))), ('client p99', ms(p99)),
                ('client failed', Fig(failed, note=f'of {len(times)}'))]


# --- the program --------------------------------------------------------------

class Web:
    def __init__(self, run, binary, name, tls=False, key=None, port=None):
        self.run, self.tls = run, tls
        self.port = port or run.free_port()
        args = ['prlimit', '--nofile=1024', '--', binary, '--dsn', 'ESDs', '--userid', 'kelvane',
                '--password-file', run.password_file, '--reader', run.reader, '--listen', f'{CLIENT}:{self.port}']
        if tls:
            args += ['--users', run.users, '--cert', run.cert, '--key', key or run.key]
        self.err = os.path.join(run.home, f'{name}.err')
        with open(os.path.join(run.home, f'{name}.out'), 'wb') as out, open(self.err, 'wb') as err:
            # A session of its own: a Ctrl-C is for this script, which ends it.
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        self.started = time.monotonic()
        live.append(self.proc)
        self.pid = self.proc.pid
        self.auth = basic(USER, PASSWORD) if tls else None

    def log(self):
        try:
            with open(self.err, errors='replace') as f:
                return f.read()
        except OSError:
            return ''

    def fail(self, why):
        tail = ' | '.join(self.log().strip().splitlines()[-3:])
        raise Failure(f'{why}{": " + tail if tail else ""}')

    def listening(self, limit=60.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self.fail(f'ended with status {self.proc.returncode}')
            try:
                socket.create_connection((CLIENT, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.fail('not listening')

    def warm(self):
        """Waits for the reading at start; the peak memory counts from here."""
        self.listening()
        deadline = time.monotonic() + WARM_TIMEOUT
        while not re.search(r'\breports\b.*\bread\b', self.log()):
            if self.proc.poll() is not None:
                self.fail(f'ended with status {self.proc.returncode}')
            if time.monotonic() > deadline:
                say(f'   no line saying the reports are read after {WARM_TIMEOUT:.0f} s; measured all the same')
                break
            time.sleep(0.1)
        self.run.warm_times.setdefault(self.run.label, []).append(time.monotonic() - self.started)
        self.reset_peak()
        self.cpu0 = self.cpu()
        self.clock0 = time.monotonic()

    def status(self, field):
        try:
            with open(f'/proc/{self.pid}/status') as f:
                for line in f:
                    if line.startswith(field + ':'):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return None

    def reset_peak(self):
        try:
            with open(f'/proc/{self.pid}/clear_refs', 'w') as f:
                f.write('5')
        except OSError:
            pass    # then the peak includes the reading at start

    def peak(self):
        v = self.status('VmHWM')
        return ('peak RSS', Fig(v, 'MB') if v is not None else na('gone'))

    def cpu(self):
        try:
            with open(f'/proc/{self.pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
        except (OSError, IndexError, ValueError):
            return 0.0

    def cpu_share(self):
        """Its CPU since warm(), in per cent of one core."""
        elapsed = max(0.001, time.monotonic() - self.clock0)
        return ('server CPU', Fig(100 * (self.cpu() - self.cpu0) / elapsed, '%'))

    def wait_exit(self, since, limit=EXIT_LIMIT):
        """Seconds from `since` to its end, and its status; forced at the limit."""
        deadline = since + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return Fig(time.monotonic() - since, 's', f'status {self.proc.returncode}')
            time.sleep(0.02)
        self.proc.kill()
        self.proc.wait()
        return Fig(limit, 's', text=f'> {limit:.0f} s (killed)')

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc in live:
            live.remove(self.proc)


# --- the attacks ---------------------------------------------------------------
# Each takes the run and a binary and returns rows (section, figure, Fig).

def open_many(count, source, web, limit=10.0):
    """Opens COUNT connections at once; returns those the kernel connected."""
    pending = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex((CLIENT, web.port))
            pending.append(s)
        except OSError:
            s.close()
    poller = select.poll()
    for s in pending:
        poller.register(s, select.POLLOUT)
    left = {s.fileno(): s for s in pending}
    opened = []
    deadline = time.monotonic() + limit
    while left and time.monotonic() < deadline:
        for fd, _ in poller.poll(100):
            s = left.pop(fd, None)
            if s is None:
                continue
            poller.unregister(fd)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                opened.append(s)
            else:
                s.close()
    for s in left.values():
        s.close()
    return opened


def still_open(s):
    """Whether the server has neither closed the connection nor answered on it."""
    try:
        s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False


def attack_bodies(run, binary):
    rows = []
    section = 'bodies: 10 x POST of 10 GB, 20 s'
    web = Web(run, binary, 'bodies')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    sent = [0] * 10
    closed = [0] * 10
    stop_at = time.monotonic() + BODY_SECONDS
    head = request_bytes(web, '/api/stations', method='POST', close=False,
                         headers=['Content-Type: application/octet-stream', f'Content-Length: {10 << 30}'])
    chunk = bytes(256 << 10)

    def pour(i):
        # A connection the server closes is opened again, as an attacker would.
        while time.monotonic() < stop_at:
            try:
                s = connect(web, ATTACKER, 5)
            except OSError:
                time.sleep(0.05)
                continue
            try:
                s.settimeout(1)
                s.sendall(head)
                while time.monotonic() < stop_at:
                    try:
                        sent[i] += s.send(chunk)
                    except socket.timeout:
                        pass
            except OSError:
                closed[i] += 1
            finally:
                s.close()

    threads = [threading.Thread(target=pour, args=(i,), daemon=True) for i in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Sent counts what the kernel took too, for a connection the server
    # then closed unread.
    rows += [(section, 'body sent', Fig(sum(sent) / (1 << 30), 'GB')),
             (section, 'connections closed by the server', Fig(sum(closed))),
             (section, *web.peak()), (section, *web.cpu_share())]
    rows += [(section, *f) for f in client.finish()]
    web.stop()

    section = 'bodies over TLS, no login: 1 GB'
    web = Web(run, binary, 'bodies-tls', tls=True)
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'], auth=web.auth)
    total = 1 << 30
    done = 0
    answers = []
    started = time.monotonic()
    piece = bytes(256 << 10)
    # Again on a new connection when the server closes one, for as long as
    # the plain bodies are sent, until the whole GB is.
    while done < total and time.monotonic() - started < BODY_SECONDS:
        s = None
        try:
            s = connect(web, ATTACKER, 10)
            s.sendall(request_bytes(web, '/api/stations', method='POST', close=False,
                                    headers=[f'Content-Length: {total - done}']))
            s.settimeout(10)
            while done < total and time.monotonic() - started < BODY_SECONDS:
                s.sendall(piece)
                done += len(piece)
        except OSError:
            pass
        # An answer before the end of the body is read too, if it came.
        try:
            if s:
                s.settimeout(5)
                answers.append(status_of(s.recv(200)))
        except OSError:
            answers.append(None)
        finally:
            if s:
                s.close()
    seconds = time.monotonic() - started
    rows += [(section, 'body sent', Fig(done / (1 << 20), 'MB', f'{seconds:.1f} s')),
             (section, 'answers', Fig(None, text=tally(answers))),
             (section, *web.peak())]
    rows += [(section, *f) for f in client.finish()]
    web.stop()
    return rows


def attack_idle(run, binary):
    rows = []
    section = 'idle: 1,060 connections that say nothing'
    web = Web(run, binary, 'idle')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    held = open_many(1060, ATTACKER, web)
    time.sleep(IDLE_SECONDS)
    left = sum(1 for s in held if still_open(s))
    rows += [(section, 'connected', Fig(len(held))), (section, f'still open after {IDLE_SECONDS:.0f} s', Fig(left)),
             (section, *web.peak()), (section, *web.cpu_share())]
    # The client's request under way is let finish before the flood goes.
    client.stopping.set()
    client.thread.join(CLIENT_TIMEOUT + 5)
    rows += [(section, *f) for f in client.figures()]
    for s in held:
        s.close()
    web.stop()

    section = 'slowloris: 200 heads, a byte every 2 s'
    web = Web(run, binary, 'slowloris')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    slow = open_many(200, ATTACKER, web)
    head = request_bytes(web, '/api/stations', close=False)[:-2] + b'X-Slow: '
    at = [0] * len(slow)
    closed = {}
    started = time.monotonic()
    while time.monotonic() - started < SLOW_SECONDS:
        for i, s in enumerate(slow):
            if i in closed:
                continue
            byte = head[at[i]:at[i] + 1] or b'a'
            try:
                s.send(byte)
                at[i] += 1
            except OSError:
                closed[i] = time.monotonic() - started
                continue
            if not still_open(s):
                closed[i] = time.monotonic() - started
        time.sleep(2)
    rows += [(section, 'connected', Fig(len(slow))),
             (section, f'still open after {SLOW_SECONDS:.0f} s', Fig(len(slow) - len(closed))),
             (section, 'closed after (median)',
              Fig(statistics.median(closed.values()), 's') if closed else na('none closed')),
             (section, 'closed after (last)', Fig(max(closed.values()), 's') if closed else na('none closed')),
             (section, *web.peak()), (section, *web.cpu_share())]
    client.stopping.set()
    client.thread.join(CLIENT_TIMEOUT + 5)
    rows += [(section, *f) for f in client.figures()]
    for s in slow:
        s.close()
    web.stop()
    return rows


def attack_hung(run, binary):
    section = f'hung database: SIGSTOP for {HUNG_SECONDS:.0f} s'
    web = Web(run, binary, 'hung')
    web.warm()
    run.db_signal(signal.SIGSTOP)
    try:
        client = Client(web, ['/static/style.css', '/', '/api/stations'])
        time.sleep(HUNG_SECONDS)
        client.stopping.set()
    finally:
        run.db_signal(signal.SIGCONT)
    figures = client.finish()
    slowest = max((t for t, _ in client.samples), default=0)
    rows = [(section, *f) for f in figures]
    rows += [(section, 'client slowest', ms(slowest)), (section, *web.peak())]
    web.stop()
    return rows


def attack_abandoned(run, binary):
    section = 'abandoned reports: 6 years, each left after 0.5 s'
    web = Web(run, binary, 'abandoned')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    for k in range(1, 7):
        # A year of the data, though not the year read at start.
        first, last = run.today - datetime.timedelta(days=365 + k), run.today - datetime.timedelta(days=k)
        try:
            s = connect(web, ATTACKER, 5)
            s.sendall(request_bytes(web, f'/api/report?from={first}&to={last}', close=False))
            time.sleep(0.5)
            s.close()
        except OSError:
            pass
    status, seconds, _ = fetch(web, '/api/tests', timeout=300)
    rows = [(section, 'next test-log page', Fig(seconds, 's', f'status {status}'))]
    rows += [(section, *f) for f in client.finish()] + [(section, *web.peak())]
    web.stop()
    return rows


def guess(web, source, requests, results):
    """Sends the requests on one kept connection (again on a new one when closed)."""
    queue = list(requests)
    while queue:
        try:
            s = connect(web, source, 60)
        except OSError:
            results.append(None)
            queue.pop(0)
            continue
        try:
            while queue:
                s.sendall(queue[0])
                status, _, _ = read_answer(s, time.monotonic() + 60)
                queue.pop(0)
                results.append(status)
        except OSError:
            if queue:
                results.append(None)
                queue.pop(0)
        finally:
            s.close()


def guessing_round(web, source, make_request):
    results = []
    started = time.monotonic()
    threads = [threading.Thread(target=guess, args=(web, source, [make_request(2 * c), make_request(2 * c + 1)], results),
                                daemon=True) for c in range(100)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.monotonic() - started


def tally(results):
    counts = {}
    for r in results:
        counts[r] = counts.get(r, 0) + 1
    return ', '.join(f'{counts[k]} x {k or "none"}' for k in sorted(counts, key=lambda k: k or 0))


def sign_in_form(web):
    """The fields of the sign-in page's form, or None when it has none."""
    status, _, data = fetch(web, '/login', source=FORM_ATTACKER)
    if status != 200:
        return None
    page = data.partition(b'\r\n\r\n')[2].decode(errors='replace')
    fields, secret = {}, None
    for tag in re.findall(r'<input\b[^>]*>', page, re.I):
        name = re.search(r'\bname="([^"]*)"', tag)
        if not name:
            continue
        kind = re.search(r'\btype="([^"]*)"', tag)
        value = re.search(r'\bvalue="([^"]*)"', tag)
        if kind and kind.group(1).lower() == 'password':
            secret = name.group(1)
        else:
            fields[name.group(1)] = value.group(1) if value else USER
    return (fields, secret) if secret else None


def attack_guessing(run, binary):
    section = 'password guessing: 200 over 100 connections'
    web = Web(run, binary, 'guessing', tls=True)
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'], auth=web.auth)
    results, seconds = guessing_round(
        web, ATTACKER, lambda n: request_bytes(web, '/api/stations', auth=basic(USER, f'guess-{n}'), close=False))
    rows = [(section, 'Basic guesses a second', Fig(len(results) / seconds, '/s')),
            (section, 'Basic answers', Fig(None, text=tally(results)))]
    form = sign_in_form(web)
    if form is None:
        rows += [(section, 'sign-in form guesses a second', na('no sign-in page'))]
    else:
        fields, secret = form

        def post(n):
            body = urlencode({**fields, secret: f'guess-{n}'}).encode()
            return request_bytes(web, '/login', method='POST', close=False, body=body,
                                 headers=['Content-Type: application/x-www-form-urlencoded'])
        results, seconds = guessing_round(web, FORM_ATTACKER, post)
        rows += [(section, 'sign-in form guesses a second', Fig(len(results) / seconds, '/s')),
                 (section, 'sign-in form answers', Fig(None, text=tally(results)))]
    rows += [(section, *f) for f in client.finish()] + [(section, *web.peak())]
    web.stop()
    return rows


def attack_eviction(run, binary):
    section = 'eviction: the year, 4 days of year 0001, the year'
    web = Web(run, binary, 'eviction')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    year = f'/api/report?from={run.today - datetime.timedelta(days=365)}&to={run.today}'
    before, first, _ = fetch(web, year, timeout=300)
    days = [fetch(web, f'/api/report?from=0001-01-0{d}&to=0001-01-0{d}', timeout=300) for d in range(1, 5)]
    after, second, _ = fetch(web, year, timeout=300)
    rows = [(section, 'year report before', Fig(first, 's', f'status {before}')),
            (section, 'one-day reports (slowest)', Fig(max(d[1] for d in days), 's',
                                                        f'status {",".join(str(d[0]) for d in days)}')),
            (section, 'year report after', Fig(second, 's', f'status {after}'))]
    rows += [(section, *f) for f in client.finish()] + [(section, *web.peak())]
    web.stop()
    return rows


def attack_pipelining(run, binary):
    section = 'pipelining: 3,000 GET on one connection never read'
    web = Web(run, binary, 'pipelining')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    one = request_bytes(web, '/api/stations', close=False)
    data = one * 3000
    sent = 0
    s = connect(web, ATTACKER, 10)
    s.setblocking(False)
    started = time.monotonic()
    # Sent as far as the server reads, never read back.
    while sent < len(data) and time.monotonic() - started < PIPE_SECONDS:
        try:
            sent += s.send(data[sent:])
        except BlockingIOError:
            select.select([], [s], [], 0.2)
        except OSError:
            break
    time.sleep(max(2.0, PIPE_SECONDS - (time.monotonic() - started)))
    rows = [(section, 'requests sent', Fig(sent // len(one), note='of 3000')), (section, *web.peak()),
            (section, *web.cpu_share())]
    rows += [(section, *f) for f in client.finish()]
    s.close()
    web.stop()
    return rows


def attack_exits(run, binary):
    section = 'exits'
    rows = []
    web = Web(run, binary, 'wrongkey', tls=True, key=run.other_key)
    rows.append((section, 'start to exit, key not of the certificate', web.wait_exit(web.started)))
    web.stop()

    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    port = run.free_port()
    holder.bind((CLIENT, port))
    holder.listen()
    try:
        web = Web(run, binary, 'portinuse', port=port)
        rows.append((section, 'start to exit, port in use', web.wait_exit(web.started)))
        web.stop()
    finally:
        holder.close()

    web = Web(run, binary, 'sigterm')
    web.warm()
    client = Client(web, ['/static/style.css', '/api/stations'])
    time.sleep(2)
    web.proc.terminate()
    rows.append((section, 'SIGTERM to exit, warmed', web.wait_exit(time.monotonic())))
    client.finish()
    web.stop()

    web = Web(run, binary, 'sigtermhung')
    web.warm()
    run.db_signal(signal.SIGSTOP)
    try:
        # The board asks, as a browser showing it does.
        client = Client(web, ['/api/stations', '/'])
        time.sleep(2)
        web.proc.terminate()
        rows.append((section, 'SIGTERM to exit, database stopped', web.wait_exit(time.monotonic())))
        client.stopping.set()
    finally:
        run.db_signal(signal.SIGCONT)
    client.finish()
    web.stop()
    return rows


def attack_noindex(run, binary):
    section = f'start without ix_esdresult_timedate: {NOINDEX_SECONDS:.0f} s'
    run.sql('DROP INDEX IF EXISTS ix_esdresult_timedate ON ESDResult')
    try:
        web = Web(run, binary, 'noindex')
        started = web.started
        paths = ['/api/tests', '/tests.csv', '/api/report']
        results, reasons = [], []

        def ask(path):
            status, _, answer = fetch(web, path, timeout=CLIENT_TIMEOUT)
            results.append(status)
            if status == 503:
                reasons.append(answer.partition(b'\r\n\r\n')[2].decode(errors='replace').strip())

        threads = []
        i = 0
        while time.monotonic() - started < NOINDEX_SECONDS:
            t = threading.Thread(target=ask, args=(paths[i % 3],), daemon=True)
            t.start()
            threads.append(t)
            i += 1
            time.sleep(max(0.0, started + i * 0.1 - time.monotonic()))
        for t in threads:
            t.join(CLIENT_TIMEOUT + 5)
        count = len(results)
        # A queue that is full is the one address's own flood (ten a
        # second, while the year is read at start), not the database.
        busy = sum(1 for r in reasons if 'busy' in r)
        rows = [(section, 'answered 503', Fig(results.count(503), note=f'of {count}')),
                (section, '503 with the queue full', Fig(busy, note=f'of {count}')),
                (section, '503 for the database', Fig(len(reasons) - busy, note=f'of {count}')),
                (section, 'answered 200', Fig(results.count(200), note=f'of {count}')),
                (section, 'not yet listening or no answer', Fig(results.count(None), note=f'of {count}')),
                (section, 'what a 503 for the database said',
                 Fig(None, text=next((r[:60] for r in reasons if 'busy' not in r), '-')))]
        web.stop()
    finally:
        run.sql('CREATE INDEX ix_esdresult_timedate ON ESDResult (timedate)')
    return rows


ATTACKS = {
    'bodies': attack_bodies,
    'idle': attack_idle,
    'hung': attack_hung,
    'abandoned': attack_abandoned,
    'guessing': attack_guessing,
    'eviction': attack_eviction,
    'pipelining': attack_pipelining,
    'exits': attack_exits,
    'noindex': attack_noindex,
}


# --- the run -------------------------------------------------------------------

class Run:
    def __init__(self, a):
        self.home, self.reader, self.password_file = a.home, a.reader, a.password_file
        self.cert, self.key, self.other_key = a.cert, a.key, a.other_key
        # The logins of the HTTPS instances, made as a site's IT makes them.
        hashed = subprocess.run(['mkpasswd', '-m', 'yescrypt', '-s'], input=PASSWORD + '\n', capture_output=True,
                                text=True, check=True).stdout.strip()
        self.users = os.path.join(self.home, 'users')
        with open(self.users, 'w') as f:
            f.write(f'{USER}:{hashed}\n')
        self.server, self.ports = a.server, a.ports
        self.today = datetime.date.today()
        self.warm_times = {}
        self.label = ''

    def free_port(self):
        return int(subprocess.run(['bash', '-c', 'source "$1" && free_port', '-', self.ports],
                                  capture_output=True, text=True, check=True).stdout)

    def db_pid(self):
        with open(os.path.join(self.server, 'mysqld.pid')) as f:
            return int(f.read().strip())

    def db_signal(self, sig):
        os.kill(self.db_pid(), sig)

    def sql(self, statement):
        return subprocess.run(['mariadb', '--no-defaults', '--protocol=socket', f'--socket={self.server}/mysqld.sock',
                               '--user=root', '--batch', '--skip-column-names', 'esd', '-e', statement],
                              capture_output=True, text=True, check=True).stdout

    def settle(self):
        """Ends what a killed program left running on the server, so that the
        next measurement does not share it."""
        self.db_signal(signal.SIGCONT)
        ids = self.sql("SELECT id FROM information_schema.processlist WHERE user = 'kelvane'").split()
        for i in ids:
            subprocess.run(['mariadb', '--no-defaults', '--protocol=socket', f'--socket={self.server}/mysqld.sock',
                            '--user=root', '-e', f'KILL {i}'], capture_output=True)


def print_table(rows_by_label, labels, warm, header):
    order = []
    cells = {}
    for label in labels:
        # A figure only the later build has goes after its neighbour.
        previous = None
        for section, figure, fig in rows_by_label.get(label, []):
            key = (section, figure)
            if key not in cells:
                cells[key] = {}
                order.insert(order.index(previous) + 1 if previous else 0, key)
            cells[key][label] = fig
            previous = key
    pair = len(labels) == 2
    lines = [('attack', 'figure', *labels) + (('new/baseline',) if pair else ())]
    lines.append(('start', 'reports read after (median)',
                  *[f'{statistics.median(warm[l]):.1f} s' if warm.get(l) else '-' for l in labels]) + (('',) if pair else ()))
    last = None
    for section, figure in order:
        figs = [cells[(section, figure)].get(l) for l in labels]
        ratio = ()
        if pair:
            ratio = ('',)
            if all(f is not None and f.text is None and f.value is not None for f in figs) and figs[0].value:
                ratio = (f'{figs[1].value / figs[0].value:.2f}',)
        lines.append((section if section != last else '', figure, *[str(f) if f else '-' for f in figs]) + ratio)
        last = section
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    print('\n' + header)
    for n, line in enumerate(lines):
        print(' | '.join(c.ljust(w) for c, w in zip(line, widths)).rstrip())
        if n == 0:
            print('-+-'.join('-' * w for w in widths))


def interrupted(*_):
    raise KeyboardInterrupt()


def main():
    p = argparse.ArgumentParser(description='the attacks of bench/web-attacks')
    p.add_argument('--check', action='store_true', help='only check the attack names')
    for name in ('web', 'baseline', 'home', 'reader', 'password-file', 'cert', 'key', 'other-key', 'server',
                 'ports', 'rows'):
        p.add_argument('--' + name)
    p.add_argument('attacks', nargs='*')
    a = p.parse_args()
    unknown = [x for x in a.attacks if x not in ATTACKS]
    if unknown:
        sys.exit(f'web-attacks: no attack {", ".join(unknown)}; there are {", ".join(ATTACKS)}')
    if a.check:
        return
    chosen = [x for x in ATTACKS if x in a.attacks or not a.attacks]
    builds = ([('baseline', a.baseline)] if a.baseline else []) + [('new', a.web)]
    run = Run(a)
    # An attacker's thousand connections need more than the usual 1024 files.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    signal.signal(signal.SIGTERM, interrupted)

    rows = {label: [] for label, _ in builds}
    started = time.monotonic()
    try:
        for name in chosen:
            for label, binary in builds:
                run.label = label
                say(f'== {name}: {label} ({time.monotonic() - started:.0f} s)')
                try:
                    rows[label] += ATTACKS[name](run, binary)
                except Failure as e:
                    say(f'   {name} failed on {label}: {e}')
                    rows[label].append((name, 'failed', Fig(None, text=str(e)[:60])))
                finally:
                    for proc in list(live):
                        proc.kill()
                        proc.wait()
                        live.remove(proc)
                    run.settle()
    finally:
        for proc in live:
            proc.kill()
        try:
            run.db_signal(signal.SIGCONT)
        except OSError:
            pass
    labels = [label for label, _ in builds]
    version = run.sql('SELECT VERSION()').strip()
    print_table(rows, labels, run.warm_times,
                f'kelvane-web attacked on loopback, MariaDB {version} through ODBC, {a.rows} ESDResult rows, '
                f'100 stations; peak RSS counted from the end of the reading at start; '
                f'{time.monotonic() - started:.0f} s')


if __name__ == '__main__':
    try:
        main()
    except KeyboardInterrupt:
        for proc in live:
            proc.kill()
        sys.exit(130)
