// Web callers through a real browser: Debian's Chromium, driven by puppeteer-core, opens the
// page that websockify serves from the build, and websockify bridges the page's WebSocket to a
// board of two nodes made by mknodes from the demo home. One caller sees the opening screen
// and the menu with its frame in the right characters and the PC's colours, is found UTF-8 by
// the cursor probe, runs a door with the keys a PC sends and leaves with X, and the page says
// the call has ended and calls again. A second browser at the same time gets the other node;
// closing its tab frees that node as fast as a dropped telnet call frees one. A board that is
// down is told as such.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

const build = process.env.HALVORIA_BUILD_DIR;
const source = process.env.HALVORIA_SOURCE_DIR;
const MENU_PROMPT = 'to Relist ->';
const OPENING_PROMPT = 'Press (Enter) to continue';
const NAME_PROMPT = 'Your name (or alias)';
const DOOR_PROMPT = 'Press ENTER to return: ';
const STEP_MS = 15000; // the longest any one step of a call may take

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir || '.', name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch { /* not here */ }
  }
  return null;
}

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

async function waitListening(port, what, log) {
  for (const until = Date.now() + 10000; Date.now() < until; await sleep(50)) {
    const ok = await new Promise((r) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); r(true); });
      c.on('error', () => r(false));
    });
    if (ok) return;
  }
  throw new Error(`${what} is not listening on ${port}: ${fs.readFileSync(log, 'utf8')}`);
}

// A node is in a call while its lock is held.
// A node is busy while its loop holds the lock on its lock file: an open-file-description lock,
// which the kernel lists in /proc/locks by the file's device and inode.
function nodeBusy(node) {
  let st;
  try { st = fs.statSync(path.join(node, '.halvoria.lock')); } catch { return false; }
  const major = Math.floor(st.dev / 256) & 0xfff;
  const minor = (st.dev & 0xff) | ((Math.floor(st.dev / 4096)) & 0xfff00);
  const hex = (n) => n.toString(16).padStart(2, '0');
  const want = `${hex(major)}:${hex(minor)}:${st.ino} `;
  return fs.readFileSync('/proc/locks', 'utf8').split('\n').some((l) => l.includes(want));
}

async function waitNodeFree(node, ms) {
  const t0 = Date.now();
  while (nodeBusy(node)) {
    if (Date.now() - t0 > ms) throw new Error(`${node} still busy after ${ms} ms`);
    await sleep(20);
  }
  return Date.now() - t0;
}

// The board's own listener: socat hands each connection's TCP socket to `halvoria serve`, which
// takes the first free node of the board and runs that node's loop on it.
function startBoardListener(board, port, env, log) {
  return spawn('socat', [`TCP-LISTEN:${port},bind=127.0.0.1,reuseaddr,fork`,
    `EXEC:${path.join(build, 'halvoria')} serve ${board},nofork`],
  { env, detached: true, stdio: ['ignore', log, log] });
}

// Two nodes made by mknodes from the demo home; halvoria serve writes each caller's DOOR.SYS
// where the node's KESTA.BAT copies it from, after asking the caller's name.
function makeBoard(root) {
  const hv = path.join(root, 'hv');
  fs.cpSync(path.join(source, 'examples/home'), hv, { recursive: true });
  const made = spawnSync(path.join(build, 'mknodes'),
    [hv, '2', path.join(root, 'bbs/node{N}/door.sys')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stdout + made.stderr);
  for (const n of [1, 2]) fs.mkdirSync(path.join(root, `bbs/node${n}`), { recursive: true });
  return hv;
}

// The caller answers the board's question for a name; the call goes on to the opening screen.
async function giveName(page, name) {
  await waitScreen(page, NAME_PROMPT);
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
}

function launchBrowser(puppeteer, chromium, profile) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromium, ignoreDefaultArgs: true, pipe: true,
    args: [...args, 'about:blank'], timeout: 30000 });
}

// The terminal's 25 rows as text, from its buffer.
function screen(page) {
  return page.evaluate(() => {
    const b = window.term.buffer.active;
    const rows = [];
    for (let y = 0; y < window.term.rows; y++)
      rows.push(b.getLine(b.viewportY + y)?.translateToString(true) ?? '');
    return rows.join('\n');
  });
}

async function waitScreen(page, text, gone = null) {
  let s = '';
  for (const until = Date.now() + STEP_MS; Date.now() < until; await sleep(30)) {
    s = await screen(page);
    if (s.includes(text) && !(gone && s.includes(gone))) return s;
  }
  throw new Error(`"${text}" did not show within ${STEP_MS} ms; the screen:\n${s}`);
}

async function waitCall(page, state) {
  await page.waitForFunction((s) => document.body.dataset.call === s, { timeout: STEP_MS }, state);
}

// Every run of text the page shows with one colour, and that colour as the browser paints it.
function colouredRuns(page) {
  return page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div span')]
    .map((s) => [s.textContent, getComputedStyle(s).color]));
}

// The menu's display file as a PC shows it: CP437 decoded, colour codes taken out.
function displayRows(file) {
  const cp437hi = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ' + 'áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
    '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' + 'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
  const text = [...fs.readFileSync(file)]
    .map((b) => (b < 128 ? String.fromCharCode(b) : cp437hi[b - 128])).join('');
  return text.replace(/\x1b\[[0-9;]*m/g, '').split('\r\n').map((l) => l.trimEnd()).filter((l) => l);
}

test('web callers through a real browser', { timeout: 110000 }, async (t) => {
  assert.ok(build && source,
    'HALVORIA_BUILD_DIR and HALVORIA_SOURCE_DIR name the build and the tree');
  const chromium = onPath('chromium');
  for (const [tool, found] of [['chromium', chromium], ['websockify', onPath('websockify')],
    ['socat', onPath('socat')]])
    assert.ok(found, `${tool} is not on PATH: scripts/deps.sh installs it`);
  assert.ok(fs.existsSync(path.join(build, 'web/xterm.js')), 'the page was not built (build/web)');
  const puppeteer = createRequire(path.join(build, 'web-test/package.json'))('puppeteer-core');

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hv_web-'));
  const log = fs.openSync(path.join(root, 'services.log'), 'a');
  const procs = [];
  const browsers = [];
  t.after(async () => {
    for (const b of browsers) await b.close().catch(() => {});
    for (const p of procs) try { process.kill(-p.pid, 'SIGTERM'); } catch { /* gone */ }
    await sleep(200);
    fs.rmSync(root, { recursive: true, force: true });
  });

  const hv = makeBoard(root);
  const node1 = path.join(hv, 'node1'), node2 = path.join(hv, 'node2');
  const env = { ...process.env, PATH: `${build}:${process.env.PATH}`,
    HALVORIA_LOG: path.join(root, 'halvoria.log') };
  const boardPort = await freePort();
  procs.push(startBoardListener(hv, boardPort, env, log));
  await waitListening(boardPort, 'the board', path.join(root, 'services.log'));
  const webPort = await freePort();
  procs.push(spawn('websockify', ['--web', path.join(build, 'web'), `127.0.0.1:${webPort}`,
    `127.0.0.1:${boardPort}`], { detached: true, stdio: ['ignore', log, log] }));
  await waitListening(webPort, 'websockify', path.join(root, 'services.log'));
  const url = `http://127.0.0.1:${webPort}/`;

  // The first caller: the opening screen, timed from the page's request.
  const a = await launchBrowser(puppeteer, chromium, path.join(root, 'profile-a'));
  browsers.push(a);
  const pa = (await a.pages())[0] ?? await a.newPage();
  await pa.setViewport({ width: 820, height: 560 });
  const pageErrors = [];
  pa.on('pageerror', (e) => pageErrors.push(String(e)));
  pa.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  // The WebSocket's frames as the browser saw them, to time the cursor probe's answer.
  const frames = [];
  const cdp = await pa.createCDPSession();
  await cdp.send('Network.enable');
  for (const [event, dir] of [['Network.webSocketFrameReceived', 'in'],
    ['Network.webSocketFrameSent', 'out']]) {
    cdp.on(event, (e) => frames.push({ dir, at: e.timestamp,
      bytes: Buffer.from(e.response.payloadData, 'base64') }));
  }
  const t0 = Date.now();
  await pa.goto(url);
  await giveName(pa, 'Web Caller 1');
  await waitScreen(pa, OPENING_PROMPT);
  const openingMs = Date.now() - t0;
  await pa.screenshot({ path: path.join(build, 'web-test', 'opening.png') });
  assert.ok(nodeBusy(node1), 'the first caller is on node 1');
  const asked = frames.find((f) => f.dir === 'in' && f.bytes.includes('\x1b[6n'));
  const told = frames.find((f) => f.dir === 'out' &&
    /\x1b\[\d+;\d+R/.test(f.bytes.toString('latin1')));
  assert.ok(asked && told, 'the board asked the cursor position and the page answered');
  const probeMs = Math.round((told.at - asked.at) * 1000);

  // A second browser at once gets the other node.
  const b = await launchBrowser(puppeteer, chromium, path.join(root, 'profile-b'));
  browsers.push(b);
  const pb = (await b.pages())[0] ?? await b.newPage();
  await pb.goto(url);
  await giveName(pb, 'Web Caller 2');
  await waitScreen(pb, OPENING_PROMPT);
  assert.ok(nodeBusy(node1) && nodeBusy(node2), 'two callers hold both nodes');

  // The opening bulletin, then the menu: its frame in the right characters, in the PC's colours.
  await pa.keyboard.press('Enter');
  await waitScreen(pa, 'Opening Bulletin');
  await waitScreen(pa, OPENING_PROMPT, MENU_PROMPT);
  await pa.keyboard.press('Enter');
  const menu = await waitScreen(pa, MENU_PROMPT);
  const rows = menu.split('\n').map((l) => l.trimEnd());
  for (const want of displayRows(path.join(hv, 'velmall.clr')))
    assert.ok(rows.includes(want), `menu row missing:\n${want}\nthe screen:\n${menu}`);
  assert.ok(!menu.includes('\ufffd'), 'no byte arrived undecoded');
  // The browser paints the buffer at its next frame: the menu's colours once it has.
  const colours = [['╔══', 'rgb(85, 85, 255)'], ['Halvoria Demo BBS Doors', 'rgb(255, 255, 85)'],
    ['░░░', 'rgb(85, 85, 85)'], ['Guess the Number', 'rgb(255, 85, 85)'],
    ['Type a number', 'rgb(0, 170, 170)']];
  let painted = [];
  for (const until = Date.now() + 5000; Date.now() < until; await sleep(30)) {
    const runs = await colouredRuns(pa);
    painted = colours.map(([text]) => [text, runs.find(([r]) => r.includes(text))?.[1]]);
    if (painted.every(([, rgb], i) => rgb === colours[i][1])) break;
  }
  assert.deepEqual(painted, colours, 'the menu in the PC\'s colours');
  const shot = path.join(build, 'web-test', 'menu.png');
  await pa.screenshot({ path: shot });

  // A door, picked as typed with a slip mended by Backspace and ended by a PC arrow key (which
  // the menu takes as Enter); the call was found UTF-8, as the menu recorded for the loop.
  await pa.keyboard.type('7');
  await pa.keyboard.press('Backspace');
  await pa.keyboard.type('6');
  await pa.keyboard.press('ArrowDown');
  await waitScreen(pa, DOOR_PROMPT);
  const info = spawnSync(path.join(build, 'dropinfo'), ['DOOR.SYS'],
    { cwd: node1, encoding: 'utf8' });
  assert.ok(info.stdout.includes('charset=UTF-8\ncharset_by=SECTIME.TMP\n'),
    info.stdout + info.stderr);
  await pa.keyboard.press('Enter');
  await waitScreen(pa, MENU_PROMPT, DOOR_PROMPT);
  await pa.keyboard.type('x');
  await pa.keyboard.press('Enter');
  await waitCall(pa, 'ended');
  await pa.screenshot({ path: path.join(build, 'web-test', 'ended.png') });
  assert.equal(await pa.$eval('#status', (e) => e.textContent), 'The call has ended.');
  assert.equal(await pa.$eval('#again', (e) => e.hidden), false, 'the page offers to call again');
  await waitNodeFree(node1, 10000);

  // Closing the second caller's tab in the middle of a door ends that call; a telnet caller who
  // drops frees a node in the same time.
  await pb.keyboard.press('Enter');
  await waitScreen(pb, 'Opening Bulletin');
  await waitScreen(pb, OPENING_PROMPT, MENU_PROMPT);
  await pb.keyboard.press('Enter');
  await waitScreen(pb, MENU_PROMPT);
  await pb.keyboard.type('6');
  await pb.keyboard.press('Enter');
  await waitScreen(pb, DOOR_PROMPT);
  await pb.close();
  const tabMs = await waitNodeFree(node2, 10000);
  const tel = net.connect(boardPort, '127.0.0.1');
  await new Promise((r) => tel.once('data', r));
  await sleep(300);
  assert.ok(nodeBusy(node1), 'the telnet caller is on node 1');
  tel.destroy();
  const telnetMs = await waitNodeFree(node1, 10000);
  assert.ok(tabMs <= telnetMs + 1000,
    `a closed tab freed its node in ${tabMs} ms, a dropped telnet call in ${telnetMs} ms`);

  // Calling again from the same page.
  await pa.click('#again');
  await waitCall(pa, 'on');
  await giveName(pa, 'Web Caller 1');
  await waitScreen(pa, OPENING_PROMPT, 'The call has ended');
  assert.ok(nodeBusy(node1) || nodeBusy(node2), 'the new call holds a node');

  // A board that is down: the bridge's connection to it is refused, and the page says so.
  const downPort = await freePort();
  const downWeb = await freePort();
  procs.push(spawn('websockify', ['--web', path.join(build, 'web'), `127.0.0.1:${downWeb}`,
    `127.0.0.1:${downPort}`], { detached: true, stdio: ['ignore', log, log] }));
  await waitListening(downWeb, 'websockify', path.join(root, 'services.log'));
  const pd = await a.newPage();
  await pd.goto(`http://127.0.0.1:${downWeb}/`);
  await waitCall(pd, 'ended');
  assert.equal(await pd.$eval('#status', (e) => e.textContent), 'The board did not answer.');
  assert.deepEqual(pageErrors, [], 'the page logged no error');

  t.diagnostic(`opening screen ${openingMs} ms after the page was asked for, the cursor probe ` +
    `answered ${probeMs} ms after it came; node freed ${tabMs} ms ` +
    `after the tab closed, ${telnetMs} ms after a telnet caller dropped; menu screenshot ${shot}`);
});
