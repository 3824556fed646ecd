// The live board: asks /api/stations every five seconds and redraws the
// tiles in place. Every text goes in as text, never as markup.
'use strict';

const kRefreshMs = 5000;
// The database is read apart from the board, every few seconds while the
// board is watched: figures older than this mean it does not answer.
const kOldFiguresSeconds = 15;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

function clock(iso) {
  if (!iso) return 'never';
  const t = iso.split('T');
  return t.length === 2 ? t[1] : iso;
}

function shownTime(iso) {
  return iso ? iso.replace('T', ' ') : 'never';
}

function tile(s) {
  const t = el('section', 'tile ' + (s.online ? 'online' : 'offline'));
  t.dataset.station = s.name;
  const head = el('div', 'tile-head');
  head.append(el('h2', 'name', s.name), el('span', 'state', s.online ? 'ONLINE' : 'OFFLINE'));
  t.append(head);
  if (s.description) t.append(el('p', 'description', s.description));
  t.append(el('p', 'heard', 'Last heard: ' + shownTime(s.lastHeard)));
  const today = el('p', 'today');
  today.append(el('span', 'count tests', s.today.tests + (s.today.tests === 1 ? ' test' : ' tests')), ' ',
               el('span', 'count passed', s.today.passed + ' passed'), ' ',
               el('span', 'count failed', s.today.failed + ' failed'));
  t.append(today);
  const last = el('div', 'last');
  if (s.lastTest) {
    const l = s.lastTest;
    last.classList.add(l.passed ? 'pass' : 'fail');
    last.append(el('span', 'time', clock(l.time)), ' ',
                el('span', 'who', l.name || l.empId || l.card || '(no employee)'), ' ',
                el('span', 'letters', [l.ws || '-', l.lf || '-', l.rf || '-'].join(' ')), ' ',
                el('strong', 'verdict', l.passed ? 'PASS' : 'FAIL'));
  } else {
    last.append(el('span', 'none', 'No test today'));
  }
  t.append(last);
  return t;
}

function draw(data) {
  const warnings = document.getElementById('warnings');
  const notes = [];
  for (const r of data.readers) {
    if (!r.written) notes.push('Reader ' + r.dir + ' has no stnset.dat: its stations are not shown.');
    else if (r.stale) notes.push('Reader ' + r.dir + ' has stopped: its stnset.dat was last written at ' +
                                 shownTime(r.written) + ', more than 40 seconds ago.');
  }
  const why = data.database ? ' (' + data.database + ')' : '';
  if (data.figuresRead && data.figuresAge > kOldFiguresSeconds) {
    notes.push('Figures of ' + clock(data.figuresRead) + ', ' + data.figuresAge +
               ' s ago: the database does not answer' + why + '.');
  } else if (!data.figuresRead && data.database) {
    notes.push('The database cannot be read' + why + ': today\'s tests are not shown.');
  }
  warnings.replaceChildren(...notes.map((n) => el('p', 'warning', n)));

  const board = document.getElementById('board');
  if (data.stations.length === 0) {
    board.replaceChildren(el('p', 'none', 'No reader has a named station.'));
  } else {
    board.replaceChildren(...data.stations.map(tile));
  }
  document.getElementById('status').textContent = 'Updated ' + clock(data.generated) + '; refreshed every 5 seconds.';
}

let leaving = false;

async function refresh() {
  try {
    const reply = await fetch('/api/stations', {cache: 'no-store', credentials: 'same-origin'});
    // The session ended (signed out elsewhere, or its 12 hours are over):
    // to the sign-in page, which leads back here.
    if (reply.status === 401) {
      leaving = true;
      window.location.assign('/login?next=' + encodeURIComponent(window.location.pathname + window.location.search));
      return;
    }
    if (!reply.ok) throw new Error('status ' + reply.status);
    draw(await reply.json());
    document.body.classList.remove('unreachable');
  } catch (e) {
    document.body.classList.add('unreachable');
    document.getElementById('status').textContent =
        'kelvane-web does not answer (' + e.message + '); the tiles may be out of date.';
  } finally {
    if (!leaving) setTimeout(refresh, kRefreshMs);
  }
}

refresh();
