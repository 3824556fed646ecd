#!/usr/bin/python3
"""kelvane-web in headless Chromium: what a person sees on the board, the
report and the test log, on a fixture SQLite database and station files;
and, on the same fixture served with logins over HTTPS, the sign-in page.

    browser_test.py --web KELVANE_WEB --db KELVANE_DB [--screenshots DIR]

With --screenshots it only takes the README pictures into DIR.
"""
import argparse
import datetime
import os
import re
import sqlite3
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
SITE = None

# A name that would run if it were put in as markup.
HOSTILE = '<img src=x onerror="window.hacked=1">'
PASSWORD = 's3cret'
GREEN = (46, 125, 50)
RED = (198, 40, 40)


def rgb(css):
    return tuple(int(v) for v in re.findall(r'\d+', css)[:3])


def ole_days(t):
    return (t - datetime.datetime(1899, 12, 30)).total_seconds() / 86400


def station_record(name, desc, heard):
    raw = name.ljust(10)[:10] + desc.ljust(25)[:25]
    return raw.encode('latin-1') + struct.pack('<dh', ole_days(heard) if heard else 0.0, -1)


class Site:
    """kelvane-web on a fixture: two readers (one stopped), a database with a
    week of tests."""

    def __init__(self, pictures=False):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        subprocess.run([ARGS.db, 'init', 'sqlite:esd.db', '--demo'], cwd=d, check=True, stdout=subprocess.DEVNULL)
        self.now = datetime.datetime.now().replace(microsecond=0)
        self.today = self.now.date()
        self.from_day = self.today - datetime.timedelta(days=6)
        self.db = os.path.join(d, 'esd.db')
        rows = []
        names = ['Anna Keller', 'Li Wei', 'Bob', 'Nora Quinn', 'Omar Sayed']
        for back in range(6, 0, -1):
            day = datetime.datetime.combine(self.today - datetime.timedelta(days=back), datetime.time(7, 0))
            for i, name in enumerate(names):
                failed = (i + back) % 4 == 0
                rows.append((day + datetime.timedelta(minutes=7 * i), 'E10000%d' % (i + 1), name, 'ESD0%d' % (1 + i % 3),
                             'F' if failed else 'P', 'Fail' if failed else 'Pass'))
        # Today: ESD01 has two tests, the last by the hostile name, failed.
        start = max(self.now - datetime.timedelta(minutes=30), datetime.datetime.combine(self.today, datetime.time(0, 0, 1)))
        rows.append((start, 'E100001', 'Anna Keller', 'ESD01/1', 'P', 'Pass'))
        rows.append((start + datetime.timedelta(minutes=1), 'E100009', HOSTILE, 'ESD01', 'F', 'Fail'))
        rows.append((start + datetime.timedelta(minutes=2), 'E100009', HOSTILE, 'ESD02', 'F', 'Fail'))
        rows.append((start + datetime.timedelta(minutes=3), 'E100009', HOSTILE, 'ESD02', 'F', 'Fail'))
        rows.append((start + datetime.timedelta(minutes=4), 'E100010', '=cmd|" /C calc"!A0', 'ESD03', 'P', 'Pass'))
        live_stations = [('ESD01', 'Line 1 entry', self.now), ('', '', None),
                         ('ESD02', 'Line 2 <b>entry</b>', self.now - datetime.timedelta(minutes=10))]
        stopped_stations = [('ESD03', 'Warehouse gate', self.now - datetime.timedelta(minutes=5))]
        if pictures:
            rows, live_stations, stopped_stations = self.pictures()
        with sqlite3.connect(self.db) as c:
            for t, emp, name, stn, ws, result in rows:
                self.insert(c, t, emp, name, stn, ws, result)
        # The readers' directories as a site names them, relative to where
        # kelvane-web runs (the board shows them as given).
        self.live_name, self.stopped_name = 'readers/hall-a', 'readers/store'
        self.live = os.path.join(d, self.live_name)
        self.stopped = os.path.join(d, self.stopped_name)
        os.makedirs(self.live)
        os.makedirs(self.stopped)
        with open(os.path.join(self.live, 'stnset.dat'), 'wb') as f:
            f.write(b''.join(station_record(*s) for s in live_stations))
        stopped_file = os.path.join(self.stopped, 'stnset.dat')
        with open(stopped_file, 'wb') as f:
            f.write(b''.join(station_record(*s) for s in stopped_stations))
        old = time.time() - 300
        os.utime(stopped_file, (old, old))
        self.process, self.base = self.serve([])
        self.secure_process = None
        if not pictures:
            # Logins and a certificate as site IT makes them.
            subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost',
                            '-days', '2', '-keyout', 'key.pem', '-out', 'cert.pem'], cwd=d, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            hashed = subprocess.run(['mkpasswd', '-m', 'yescrypt', '-s'], input=PASSWORD + '\n', text=True,
                                    capture_output=True, check=True).stdout.strip()
            with open(os.path.join(d, 'users'), 'w') as f:
                f.write('esd:%s\n' % hashed)
            self.secure_process, self.secure_base = self.serve(
                ['--users', 'users', '--cert', 'cert.pem', '--key', 'key.pem'])
        self.downloads = os.path.join(d, 'downloads')
        os.mkdir(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        # The certificate is the test's own.
        for a in ('--headless=new', '--no-sandbox', '--disable-gpu', '--window-size=1280,1000',
                  '--disable-dev-shm-usage', '--lang=en-GB', '--ignore-certificate-errors'):
            options.add_argument(a)
        options.add_experimental_option('prefs', {'download.default_directory': self.downloads,
                                                  'download.prompt_for_download': False})
        self.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        self.driver.execute_cdp_cmd('Page.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': self.downloads})

    def serve(self, args):
        process = subprocess.Popen(
            [ARGS.web, '--dsn', 'sqlite:esd.db', '--reader', self.live_name, '--reader', self.stopped_name,
             '--listen', '127.0.0.1:0'] + args, cwd=self.dir.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        line = process.stdout.readline()
        m = re.search(r'serving (https?://127\.0\.0\.1:\d+)/', line)
        if not m:
            raise RuntimeError('kelvane-web did not start: %r %s' % (line, process.stderr.read()))
        return process, m.group(1)

    def pictures(self):
        """A fortnight of an ordinary site, for the README."""
        names = ['Anna Keller', 'Li Wei', 'Maximilian Oberhofer', 'Nora Quinn', 'Omar Sayed', 'Carla Mendes',
                 'Tomas Novak', 'Sven Larsen', 'Paul Brenner', 'Hana Sato', 'Rui Costa', 'Ines Duarte']
        stations = ['GATE-A1', 'GATE-A2', 'GATE-B1', 'GATE-B2', 'SMT-1', 'STORE']
        rows = []
        self.from_day = self.today - datetime.timedelta(days=13)
        for back in range(13, -1, -1):
            day = self.today - datetime.timedelta(days=back)
            for i, name in enumerate(names):
                t = datetime.datetime.combine(day, datetime.time(6, 40)) + datetime.timedelta(minutes=3 * i + back % 5)
                if t > self.now:
                    continue
                failed = (i * 7 + back * 3) % 17 == 0
                stn = stations[(i + back) % len(stations)]
                rows.append((t, 'E1000%02d' % i, name, stn, 'F' if failed else 'P', 'Fail' if failed else 'Pass'))
                if failed:
                    rows.append((t + datetime.timedelta(minutes=2), 'E1000%02d' % i, name, stn, 'P', 'Pass'))
        heard = self.now
        live = [(s, d, heard) for s, d in (('GATE-A1', 'Hall A north door'), ('GATE-A2', 'Hall A south door'),
                                           ('GATE-B1', 'Hall B entry'), ('GATE-B2', 'Hall B line side'),
                                           ('SMT-1', 'SMT line 1'))]
        live[3] = (live[3][0], live[3][1], self.now - datetime.timedelta(minutes=25))
        return rows, live, [('STORE', 'Component store', self.now - datetime.timedelta(minutes=6))]

    @staticmethod
    def insert(c, t, emp, name, stn, ws, result):
        c.execute('INSERT INTO ESDResult (timedate, cardno, emp_id, emp_name, dept_id, stnNo, WS, LF, RF, result) '
                  'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
                  (t.strftime('%Y-%m-%d %H:%M:%S.000'), emp[1:], emp, name, 'PROD', stn, ws, 'P', 'P', result))

    def touch_live(self):
        os.utime(os.path.join(self.live, 'stnset.dat'))

    def close(self):
        self.driver.quit()
        for process in (self.process, self.secure_process):
            if process:
                process.terminate()
                process.wait(10)
        self.dir.cleanup()


def wait(condition, seconds=15):
    # The board draws its tiles anew on every refresh: an element found just
    # before one is gone when read, and is looked for again.
    return WebDriverWait(SITE.driver, seconds,
                         ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)).until(
        lambda d: condition())


def tile(name):
    return SITE.driver.find_element(By.CSS_SELECTOR, '.tile[data-station="%s"]' % name)


class Board(unittest.TestCase):
    def setUp(self):
        SITE.touch_live()
        SITE.driver.get(SITE.base + '/')
        wait(lambda: len(SITE.driver.find_elements(By.CSS_SELECTOR, '.tile')) == 3)

    def test_tiles_are_green_when_heard_and_red_when_not(self):
        for name, colour, state in (('ESD01', GREEN, 'ONLINE'), ('ESD02', RED, 'OFFLINE'), ('ESD03', RED, 'OFFLINE')):
            with self.subTest(name):
                t = tile(name)
                self.assertEqual(rgb(t.value_of_css_property('border-top-color')), colour)
                self.assertEqual(t.find_element(By.CSS_SELECTOR, '.state').text, state)
        t = tile('ESD01')
        self.assertEqual(t.find_element(By.CSS_SELECTOR, '.count.tests').text, '2 tests')
        self.assertEqual(t.find_element(By.CSS_SELECTOR, '.count.failed').text, '1 failed')
        self.assertEqual(t.find_element(By.CSS_SELECTOR, '.verdict').text, 'FAIL')
        self.assertEqual(t.find_element(By.CSS_SELECTOR, '.letters').text, 'F P P')
        self.assertEqual(tile('ESD02').find_element(By.CSS_SELECTOR, '.description').text, 'Line 2 <b>entry</b>')

    def test_names_are_text(self):
        who = tile('ESD01').find_element(By.CSS_SELECTOR, '.who')
        self.assertEqual(who.text, HOSTILE)
        self.assertEqual(SITE.driver.find_elements(By.CSS_SELECTOR, '#board img'), [])
        self.assertIsNone(SITE.driver.execute_script('return window.hacked'))

    def test_everything_comes_from_the_program(self):
        for page in ('/', '/tests', '/report'):
            with self.subTest(page):
                SITE.driver.get(SITE.base + page)
                loaded = SITE.driver.execute_script(
                    "return performance.getEntriesByType('resource').map(e => e.name)")
                self.assertTrue(loaded)
                self.assertEqual([u for u in loaded if not u.startswith(SITE.base + '/')], [])

    def test_fits_a_phone(self):
        d = SITE.driver
        try:
            d.set_window_size(390, 844)
            for page in ('/', '/report', '/tests'):
                with self.subTest(page):
                    d.get(SITE.base + page)
                    if page == '/':
                        wait(lambda: len(d.find_elements(By.CSS_SELECTOR, '.tile')) == 3)
                    # Wide tables scroll inside their own box; the page does not.
                    self.assertLessEqual(d.execute_script('return document.documentElement.scrollWidth'),
                                         d.execute_script('return document.documentElement.clientWidth'))
        finally:
            d.set_window_size(1280, 1000)

    def test_a_stopped_reader_is_named(self):
        warnings = SITE.driver.find_element(By.ID, 'warnings').text
        self.assertIn('Reader %s has stopped' % SITE.stopped_name, warnings)
        self.assertNotIn(SITE.live_name, warnings)

    def test_refreshes_without_reloading(self):
        SITE.driver.execute_script('window.stillHere = 42')
        with sqlite3.connect(SITE.db) as c:
            Site.insert(c, SITE.now - datetime.timedelta(minutes=1), 'E100002', 'Li Wei', 'ESD01', 'P', 'Pass')
        SITE.touch_live()
        wait(lambda: tile('ESD01').find_element(By.CSS_SELECTOR, '.count.tests').text == '3 tests', 15)
        self.assertEqual(SITE.driver.execute_script('return window.stillHere'), 42)
        with sqlite3.connect(SITE.db) as c:
            c.execute("DELETE FROM ESDResult WHERE emp_name = 'Li Wei' AND stnNo = 'ESD01' AND timedate >= ?",
                      (SITE.today.isoformat(),))
        # The board's figures are read apart and may be a moment old: the
        # tests after this one see the day as it was once the board does.
        wait(lambda: tile('ESD01').find_element(By.CSS_SELECTOR, '.count.tests').text == '2 tests', 15)


class ReportPage(unittest.TestCase):
    def setUp(self):
        SITE.driver.get('%s/report?from=%s&to=%s' % (SITE.base, SITE.from_day.isoformat(), SITE.today.isoformat()))

    def test_figures_charts_and_escaped_names(self):
        d = SITE.driver
        self.assertEqual(d.find_element(By.ID, 'from').text, SITE.from_day.isoformat())
        total = int(d.find_element(By.ID, 'total-tests').text)
        with sqlite3.connect(SITE.db) as c:
            expected = c.execute('SELECT COUNT(*) FROM ESDResult WHERE timedate >= ?', (SITE.from_day.isoformat(),)).fetchone()[0]
        self.assertEqual(total, expected)
        days = d.find_elements(By.CSS_SELECTOR, '#days tbody tr')
        self.assertEqual(len(days), 7)
        last = [td.text for td in days[-1].find_elements(By.TAG_NAME, 'td')]
        self.assertEqual(last[:4], [SITE.today.isoformat(), '5', '2', '3'])
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, '#pass-rate-chart rect.bar')), 7)
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, '#failures-chart rect.bar')), 3)
        repeated = d.find_element(By.ID, 'repeated').text
        self.assertIn('E100009', repeated)
        self.assertIn(HOSTILE, repeated)
        self.assertIsNone(d.execute_script('return window.hacked'))
        untested = [r.find_element(By.TAG_NAME, 'td').text for r in d.find_elements(By.CSS_SELECTOR, '#untested tbody tr')]
        self.assertIn('E100002', untested)  # tested on other days only
        self.assertNotIn('E100001', untested)  # passed today
        self.assertNotIn('E100006', untested)  # INACTIVE

    def test_csv_download(self):
        SITE.driver.find_element(By.ID, 'csv').click()
        text = downloaded('report_%s_%s.csv' % (SITE.from_day.isoformat(), SITE.today.isoformat()))
        self.assertIn('days\r\n', text)
        self.assertIn('E100009,"%s",3,' % HOSTILE.replace('"', '""'), text)


def downloaded(name):
    path = os.path.join(SITE.downloads, name)
    wait(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 20)
    with open(path, encoding='utf-8', newline='') as f:
        return f.read()


class TestLog(unittest.TestCase):
    def test_csv_download_guards_formulas(self):
        SITE.driver.get(SITE.base + '/tests?emp=E100010')
        SITE.driver.find_element(By.ID, 'csv').click()
        text = downloaded('tests_%s_%s.csv' % ((SITE.today - datetime.timedelta(days=30)).isoformat(), SITE.today.isoformat()))
        self.assertIn(',E100010,"\'=cmd|"" /C calc""!A0",PROD,ESD03,', text)  # the guard, then CSV quoting

    def test_filter_failed_and_follow_to_the_employee(self):
        d = SITE.driver
        d.get(SITE.base + '/tests?from=%s&to=%s&passed=false&limit=5' % (SITE.from_day.isoformat(), SITE.today.isoformat()))
        rows = d.find_elements(By.CSS_SELECTOR, '#tests tbody tr')
        self.assertEqual(len(rows), 5)
        self.assertEqual({r.find_elements(By.TAG_NAME, 'td')[-1].text for r in rows}, {'FAIL'})
        self.assertIn('of ', d.find_element(By.ID, 'shown').text)
        d.find_element(By.CSS_SELECTOR, 'a[rel="next"]').click()
        self.assertTrue(d.find_element(By.ID, 'shown').text.startswith('6 to'))
        d.get(SITE.base + '/tests?emp=E100009')
        d.find_element(By.CSS_SELECTOR, '#tests tbody tr td a').click()
        self.assertEqual(d.find_element(By.ID, 'emp-id').text, 'E100009')
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, '#tests tbody tr')), 3)


class SignIn(unittest.TestCase):
    """With logins: the sign-in page leads to the board, which then loads;
    signing out, or a session ended elsewhere, leads back to it."""

    def sign_in(self):
        d = SITE.driver
        d.get(SITE.secure_base + '/')
        wait(lambda: d.current_url == SITE.secure_base + '/login?next=%2F')
        d.find_element(By.NAME, 'name').send_keys('esd')
        d.find_element(By.NAME, 'password').send_keys(PASSWORD)
        d.find_element(By.CSS_SELECTOR, '#login button').click()
        wait(lambda: len(d.find_elements(By.CSS_SELECTOR, '.tile')) == 3)
        self.assertEqual(d.current_url, SITE.secure_base + '/')

    def test_signs_in_then_the_board_loads_and_signs_out(self):
        self.sign_in()
        d = SITE.driver
        self.assertEqual(d.find_element(By.CSS_SELECTOR, '#signout .user').text, 'esd')
        self.assertTrue(d.get_cookie('__Host-kelvane')['httpOnly'])
        d.find_element(By.CSS_SELECTOR, '#signout button').click()
        wait(lambda: d.current_url == SITE.secure_base + '/login')
        d.get(SITE.secure_base + '/tests')
        wait(lambda: d.current_url == SITE.secure_base + '/login?next=%2Ftests')

    def test_a_session_ended_elsewhere_sends_the_board_to_the_sign_in_page(self):
        self.sign_in()
        d = SITE.driver
        token = d.find_element(By.CSS_SELECTOR, '#signout input[name="csrf"]').get_attribute('value')
        unverified = ssl.create_default_context()
        unverified.check_hostname = False
        unverified.verify_mode = ssl.CERT_NONE
        # The session's own sign-out, sent from elsewhere.
        request = urllib.request.Request(
            SITE.secure_base + '/logout', data=('csrf=' + token).encode(),
            headers={'Cookie': '__Host-kelvane=' + d.get_cookie('__Host-kelvane')['value'],
                     'Content-Type': 'application/x-www-form-urlencoded'})
        with urllib.request.urlopen(request, context=unverified) as reply:
            self.assertTrue(reply.url.endswith('/login'))
        # At its next refresh, with no dialog of the browser's in the way.
        wait(lambda: d.current_url == SITE.secure_base + '/login?next=%2F', 20)


def screenshots(out):
    d = SITE.driver
    os.makedirs(out, exist_ok=True)
    d.set_window_size(1280, 760)
    SITE.touch_live()
    d.get(SITE.base + '/')
    wait(lambda: len(d.find_elements(By.CSS_SELECTOR, '.tile')) == 6)
    d.save_screenshot(os.path.join(out, 'web-board.png'))
    d.set_window_size(1280, 1500)
    d.get('%s/report?from=%s&to=%s' % (SITE.base, SITE.from_day.isoformat(), SITE.today.isoformat()))
    d.save_screenshot(os.path.join(out, 'web-report.png'))


def main():
    global ARGS, SITE
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--db', required=True)
    parser.add_argument('--screenshots')
    ARGS, rest = parser.parse_known_args()
    SITE = Site(pictures=bool(ARGS.screenshots))
    try:
        if ARGS.screenshots:
            screenshots(ARGS.screenshots)
            return 0
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
        return 0 if result.wasSuccessful() else 1
    finally:
        SITE.close()


if __name__ == '__main__':
    sys.exit(main())
