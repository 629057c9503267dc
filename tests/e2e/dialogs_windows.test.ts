// The dialog window with its page, the system alert standing in, the window helpers on X11 and
// the quit guard, in the real web shell under Xvfb. The window probe hosts them and takes its
// orders on standard input (the tray and start-up that reach them in the application are
// tested with those parts); input is real, through xdotool.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { BINARY, foldersOf, newHome, run, waitFor, xdotool } from './support/app';

const PROBES = join(dirname(BINARY), 'probes');
const ASYNC = /^(answer|closed|press) /;

class Probe {
  readonly proc: ChildProcess;
  readonly folders: ReturnType<typeof foldersOf>;
  readonly events: string[] = [];
  private replies: string[] = [];
  private buffer = '';
  private exited: Promise<number | null>;

  constructor() {
    const home = newHome();
    this.folders = foldersOf(home);
    const env: Record<string, string> = {};
    for (const [k, v] of Object.entries(process.env)) if (v !== undefined) env[k] = v;
    Object.assign(env, {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_STATE_HOME: join(home, '.local/state'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
    });
    this.proc = spawn(join(PROBES, 'window_probe'), [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    this.proc.stdout!.on('data', (d: Buffer) => {
      this.buffer += d.toString();
      let at: number;
      while ((at = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, at);
        this.buffer = this.buffer.slice(at + 1);
        (ASYNC.test(line) ? this.events : this.replies).push(line);
      }
    });
    this.exited = new Promise((res) => this.proc.on('exit', (code) => res(code)));
  }

  async ready(): Promise<void> {
    await this.waitForLog('window probe ready');
  }

  async send(command: string): Promise<string> {
    const before = this.replies.length;
    this.proc.stdin!.write(command + '\n');
    await waitFor(() => this.replies.length > before, `the reply to ${command}`);
    return this.replies[before];
  }

  async event(pattern: RegExp, timeoutMs = 15_000): Promise<string> {
    return waitFor(() => this.events.find((e) => pattern.test(e)), `event ${pattern}`, timeoutMs);
  }

  log(): string {
    return existsSync(this.folders.log) ? readFileSync(this.folders.log, 'utf8') : '';
  }

  async waitForLog(text: string, timeoutMs = 20_000): Promise<string> {
    return waitFor(() => this.log().split('\n').find((l) => l.includes(text)), `log line ${text}`, timeoutMs);
  }

  /** The dialog window is up and drawn; gives its address. */
  async dialogShown(): Promise<string> {
    await waitFor(async () => (await this.send('visible dialog')) === 'yes', 'the dialog window');
    return this.send('url dialog');
  }

  /** The page of the window has loaded (its web process is the one that serves it). */
  async loaded(label: string): Promise<void> {
    await waitFor(async () => (await this.send(`loaded ${label}`)) === 'yes', `the page of ${label}`);
    await waitFor(() => this.webProcesses().length > 0, 'the web process');
  }

  /** The web processes serving the probe's pages. */
  webProcesses(): number[] {
    const out = spawnSync('pgrep', ['-P', String(this.proc.pid), '-f', 'WebKitWebProcess']).stdout.toString();
    return out.split('\n').filter(Boolean).map(Number);
  }

  async exit(timeoutMs = 20_000): Promise<number | null> {
    return Promise.race([
      this.exited,
      new Promise<never>((_, rej) => setTimeout(() => rej(new Error('the probe did not exit')), timeoutMs)),
    ]);
  }

  kill(): void {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGKILL');
  }
}

const probes: Probe[] = [];
async function startProbe(): Promise<Probe> {
  const p = new Probe();
  probes.push(p);
  await p.ready();
  return p;
}
afterEach(() => {
  for (const p of probes.splice(0)) {
    for (const pid of p.webProcesses()) spawnSync('kill', ['-CONT', String(pid)]);
    p.kill();
  }
  spawnSync('xdotool', ['mouseup', '1']);
});

/** The time of a log line, in milliseconds of its day. */
function logTime(line: string): number {
  const [h, m, sec] = line.slice(11, 23).split(':').map(Number);
  return ((h * 60 + m) * 60 + sec) * 1000;
}

const nowMs = () => Number(process.hrtime.bigint() / 1_000_000n);

describe('dialogs', () => {
  it('the page draws the dialog and answers Return, Escape and Tab', async () => {
    const p = await startProbe();
    // Later is a plain default beside a primary button: ringed and focused, Return presses it.
    await p.send('question Keys one');
    await p.dialogShown();
    xdotool('key', 'Return');
    expect(await p.event(/^answer Keys one /)).toBe('answer Keys one 1');
    await p.waitForLog('dialog "Keys one": Later');

    // Tab leaves the ringed Later for Delete, then reaches the link; the test display has no
    // browser, so the core's text takes the link's place. Escape still answers Cancel.
    await p.send('question Keys two');
    await p.dialogShown();
    xdotool('key', 'Tab', 'Tab', 'Return');
    await p.waitForLog("the dialog's link did not open: ");
    await p.waitForLog('[dialog] the link did not open: Couldn’t open your browser. Visit example.invalid.');
    xdotool('key', 'Escape');
    expect(await p.event(/^answer Keys two /)).toBe('answer Keys two 0');
    await p.waitForLog('dialog "Keys two": Cancel');

    await p.send('question Keys three');
    await p.dialogShown();
    xdotool('key', 'Tab');
    xdotool('key', 'Return');
    expect(await p.event(/^answer Keys three /)).toBe('answer Keys three 2');
    await p.waitForLog('dialog "Keys three": Delete');
    expect(p.log()).not.toContain('[dialog] could not draw');
    expect(p.log()).not.toContain('[dialog] page error');
  });

  it('two notices queued show one after the other with ids 1 and 2', async () => {
    const p = await startProbe();
    await p.send('notice First');
    await p.send('notice Second');
    expect(await p.dialogShown()).toBe('kinbolt://localhost/dialog.html?id=1');
    // Sized to the card the page measured at the window's width, and centred on the monitor.
    const [x, y, w, h] = (await p.send('geometry dialog')).split(' ').map(Number);
    expect(w).toBe(380);
    expect(h).toBeGreaterThanOrEqual(120);
    expect(h).toBeLessThan(300);
    expect(x).toBe((1920 - 380) / 2);
    expect(y).toBe(Math.floor((1080 - h) / 2));
    xdotool('key', 'Return');
    const first = await p.event(/^answer /);
    await waitFor(async () => (await p.send('url dialog')).endsWith('?id=2'), 'the second dialog');
    expect(p.events.filter((e) => e.startsWith('answer'))).toHaveLength(1);
    await p.dialogShown();
    xdotool('key', 'Return');
    await waitFor(() => p.events.filter((e) => e.startsWith('answer')).length === 2, 'the second answer');
    const titles = p.events.filter((e) => e.startsWith('answer')).map((e) => e.split(' ')[1]);
    expect(titles.sort()).toEqual(['First', 'Second']);
    expect(first).toMatch(/^answer (First|Second) 0$/);
  });

  it('a page that cannot draw gives way to the system alert with the default first', async () => {
    const p = await startProbe();
    // A page opened first starts the web process the dialog's page will share; then it stops.
    expect(await p.send('window test-warm index.html 0 0 100 100')).toBe('ok');
    await p.loaded('test-warm');
    for (const pid of p.webProcesses()) run('kill', ['-STOP', String(pid)]);
    const asked = nowMs();
    await p.send('choice Stand-in');
    await p.waitForLog('dialog: not drawn within 5s; the system alert stands in', 15_000);
    expect(nowMs() - asked).toBeGreaterThanOrEqual(5000);
    await waitFor(
      () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kinbolt$']).stdout.toString().trim(),
      'the alert',
    );
    xdotool('key', 'Return');
    // Discard is the default: first in the alert, so Return gives its index.
    expect(await p.event(/^answer Stand-in /)).toBe('answer Stand-in 1');
    expect(p.log()).not.toContain('dialog "Stand-in":');
    await waitFor(
      () => !spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kinbolt$']).stdout.toString().trim(),
      'the alert to go',
    );

    // Escape chooses no button: the answer is the dialog's cancel (Keep), not its default.
    await p.send('choice Escaped');
    await waitFor(
      () => p.log().split('\n').filter((l) => l.includes('the system alert stands in')).length === 2,
      'the second alert',
      15_000,
    );
    await waitFor(
      () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kinbolt$']).stdout.toString().trim(),
      'the alert',
    );
    xdotool('key', 'Escape');
    expect(await p.event(/^answer Escaped /)).toBe('answer Escaped 0');
  });
  it('an exit request ends the system alert: SIGTERM with the alert up exits within a second', async () => {
    const p = await startProbe();
    expect(await p.send('window test-warm index.html 0 0 100 100')).toBe('ok');
    await p.loaded('test-warm');
    for (const pid of p.webProcesses()) run('kill', ['-STOP', String(pid)]);
    await p.send('choice Held');
    await p.waitForLog('dialog: not drawn within 5s; the system alert stands in', 15_000);
    await waitFor(
      () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kinbolt$']).stdout.toString().trim(),
      'the alert',
    );
    const sent = nowMs();
    p.proc.kill('SIGTERM');
    expect(await p.exit(5_000)).toBe(0);
    const took = nowMs() - sent;
    console.log(`exited ${took} ms after SIGTERM with the alert up`);
    expect(took).toBeLessThan(1000);
  });
});

describe('window helpers', () => {
  it('show_only shapes the window and clicks in the hole reach the window beneath', async () => {
    const p = await startProbe();
    expect(await p.send('window test-beneath index.html 0 0 400 400')).toBe('ok');
    expect(await p.send('window test-shaped index.html 0 0 300 300')).toBe('ok');
    await waitFor(async () => (await p.send('visible test-shaped')) === 'yes', 'the shaped window');
    const reply = await p.send('shape test-shaped [{"x":0,"y":0,"w":100,"h":20,"r":4}]');
    const xid = reply.replace('xid ', '');
    const shape = run(join(PROBES, 'shape_rects'), [xid]).toString().trim().split('\n');
    const rects = ['2 0 96 1', '1 1 98 1', '0 2 100 16', '1 18 98 1', '2 19 96 1'];
    expect(shape).toEqual([...rects, 'input', ...rects]);

    xdotool('mousemove', '150', '150', 'click', '1');
    await p.event(/^press test-beneath$/);
    xdotool('mousemove', '50', '10', 'click', '1');
    await p.event(/^press test-shaped$/);
  });

  it('a window closed while the button is held closes after the release', async () => {
    const p = await startProbe();
    expect(await p.send('window test-pin index.html 500 500 100 100')).toBe('ok');
    xdotool('mousemove', '900', '900', 'mousedown', '1');
    expect(await p.send('close-released test-pin')).toBe('ok');
    expect(await p.send('visible test-pin')).toBe('no');
    await new Promise((r) => setTimeout(r, 400));
    expect(p.events.some((e) => e.startsWith('closed'))).toBe(false);
    // The release happens while xdotool runs: between these two times.
    const before = nowMs();
    xdotool('mouseup', '1');
    const after = nowMs();
    const closed = Number((await p.event(/^closed test-pin /)).split(' ')[2]);
    console.log(`closed ${closed - after}–${closed - before} ms after the release`);
    // The next 40 ms poll, then a pause of 150 ms.
    expect(closed - before).toBeGreaterThanOrEqual(150);
    expect(closed - after).toBeLessThan(400);
  });

  it('a window whose web process was killed is put away with its log line', async () => {
    const p = await startProbe();
    expect(await p.send('window test-dead index.html 0 0 200 200')).toBe('ok');
    await p.loaded('test-dead');
    expect(await p.send('visible test-dead')).toBe('yes');
    for (const pid of p.webProcesses()) run('kill', ['-9', String(pid)]);
    const ended = await p.waitForLog('webshell: the page of test-dead ended');
    const putAway = await p.waitForLog('put away a dead window ("Probe test-dead") that was left on screen', 10_000);
    // Seen without its web view at two checks 700 ms apart: 700 to 1,400 ms after it was left.
    const after = logTime(putAway) - logTime(ended);
    console.log(`put away ${after} ms after the web process ended`);
    expect(after).toBeLessThan(1500);
    expect(await p.send('visible test-dead')).toBe('no');
  });
});

describe('the quit guard', () => {
  it('asks about unsaved settings: Cancel brings them forward, Quit anyway exits 0', async () => {
    const p = await startProbe();
    // Opened as the tray opens it, the settings page shows itself once started and takes the
    // keyboard: the question comes after that, as it would for a user.
    expect(await p.send('settings')).toBe('ok');
    await waitFor(async () => (await p.send('active settings')) === 'yes', 'the settings page shown and focused');
    expect(await p.send('quit-with-settings')).toBe('ok');
    await p.dialogShown();
    await waitFor(async () => (await p.send('active dialog')) === 'yes', 'the question to take the keyboard');
    expect(await p.send('hide settings')).toBe('ok');
    xdotool('key', 'Escape');
    await p.waitForLog(
      'Quitting with unsaved work (Pending { annotations: false, settings: true, upload: false, report: false, working: false }): cancelled',
    );
    // The window holding the work is brought forward.
    await waitFor(async () => (await p.send('visible settings')) === 'yes', 'the settings window');

    expect(await p.send('quit-with-settings')).toBe('ok');
    await p.dialogShown();
    await waitFor(async () => (await p.send('active dialog')) === 'yes', 'the question to take the keyboard');
    // "Cancel" is the primary default and takes no focus: Tab reaches it, then "Quit anyway".
    xdotool('key', 'Tab');
    xdotool('key', 'Tab');
    xdotool('key', 'Return');
    expect(await p.exit()).toBe(0);
    expect(p.log()).toContain('): going ahead');
  });
});
