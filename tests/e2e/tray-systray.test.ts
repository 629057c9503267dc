// The tray on a panel with only an old-style system tray: with no StatusNotifier watcher on the
// bus, the icon is embedded in the system tray and its click opens the menu; a watcher that comes
// later takes the icon over.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { run, waitFor, xdotool, startsKilledAfterEach } from './support/app';
import { homeWithFolderHandler } from './support/tray';

const start = startsKilledAfterEach();
const started: ChildProcess[] = [];
afterEach(() => {
  for (const p of started.splice(0).reverse()) p.kill('SIGKILL');
});

function launch(cmd: string, args: string[], env: NodeJS.ProcessEnv = process.env): ChildProcess {
  const p = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  started.push(p);
  return p;
}

/** A session bus of the test's own, without the watcher the test environment runs. */
async function privateBus(): Promise<string> {
  const bus = launch('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  let out = '';
  bus.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  return waitFor(() => (out.includes('\n') ? out.trim() : undefined), 'the private session bus');
}

const windowsOf = (pid: number): string[] => {
  try {
    return xdotool('search', '--pid', String(pid))
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((w) => `0x${Number(w).toString(16)}`);
  } catch {
    return []; // xdotool fails when none matches
  }
};

/** The windows of `pid` that sit in the window trees of `host`'s windows. */
function dockedIn(host: number, pid: number): string[] {
  const trees = windowsOf(host)
    .map((w) => run('xwininfo', ['-tree', '-id', w]).toString())
    .join('\n');
  return windowsOf(pid).filter((w) => new RegExp(`\\b${w}\\b`).test(trees));
}

function geometry(win: string): { x: number; y: number; w: number; h: number } {
  const out = xdotool('getwindowgeometry', '--shell', String(Number(win)));
  const v = (k: string) => Number(new RegExp(`^${k}=(-?\\d+)`, 'm').exec(out)![1]);
  return { x: v('X'), y: v('Y'), w: v('WIDTH'), h: v('HEIGHT') };
}

function kinboltRegistered(address: string): boolean {
  try {
    const reply = JSON.parse(
      run('busctl', [
        `--address=${address}`,
        '--json=short',
        'get-property',
        'org.kde.StatusNotifierWatcher',
        '/StatusNotifierWatcher',
        'org.kde.StatusNotifierWatcher',
        'RegisteredStatusNotifierItems',
      ]).toString(),
    ) as { data: string[] };
    return reply.data.some((entry) => entry.endsWith('/kinbolt'));
  } catch {
    return false;
  }
}

describe('tray in a system tray', () => {
  it('docks its icon whose click opens the menu, and leaves when a watcher comes', async () => {
    const address = await privateBus();
    const trayer = launch('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32']);
    const host = trayer.pid!;
    await waitFor(() => windowsOf(host).length > 0, 'the system tray');

    const { home, opened } = homeWithFolderHandler();
    const app = await start({ home, env: { DBUS_SESSION_BUS_ADDRESS: address } });
    await app.waitForLog('no StatusNotifier watcher on the bus: the tray icon goes to the system tray');
    const icon = await waitFor(() => dockedIn(host, app.proc.pid!)[0], 'the icon docked in the system tray');

    // A click on the icon opens the menu beside it; the keyboard walks it to its eighth item.
    const g = geometry(icon);
    xdotool('mousemove', String(g.x + Math.floor(g.w / 2)), String(g.y + Math.floor(g.h / 2)));
    xdotool('click', '1');
    const shownBeside = (w: string) => {
      try {
        if (w === icon || !/Map State: IsViewable/.test(run('xwininfo', ['-id', w]).toString())) return undefined;
        const m = geometry(w);
        return m.x <= g.x + g.w && m.x + m.w >= g.x && m.h > 100 ? m : undefined;
      } catch {
        return undefined; // a window that went meanwhile
      }
    };
    const menu = await waitFor(
      () => windowsOf(app.proc.pid!).map(shownBeside).find(Boolean),
      'the open menu beside the icon',
    );
    expect(menu.w).toBeGreaterThan(100);
    for (let i = 0; i < 8; i++) xdotool('key', 'Down');
    xdotool('key', 'Return');
    await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').trim(), 'the folder opened');
    expect(readFileSync(opened, 'utf8')).toContain(app.folders.pictures);

    // A watcher that comes later gets the item, and the system tray loses the icon.
    launch('/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service', [], {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
    });
    await waitFor(() => kinboltRegistered(address), 'the item registered with the late watcher');
    await waitFor(() => dockedIn(host, app.proc.pid!).length === 0, 'the icon gone from the system tray');
  });
});
