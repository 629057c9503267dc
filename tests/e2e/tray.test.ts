// The tray: registered with the desktop's StatusNotifier watcher, its menu as a panel reads it,
// clicks on its items, and the single instance behind it.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BINARY, newHome, waitFor, startsKilledAfterEach } from './support/app';
import { Control, TEST_PAGES } from './support/control';
import { readPng } from './support/png';
import {
  click,
  findByLabel,
  homeWithFolderHandler,
  itemProperty,
  kinboltItem,
  menuLayout,
  type MenuNode,
} from './support/tray';

const start = startsKilledAfterEach();

/** The colour at the centre of the tray icon the item names: the mark's fill. */
function iconCentre(item: { bus: string; path: string }): number[] {
  const file = join(itemProperty(item, 'IconThemePath') as string, `${itemProperty(item, 'IconName') as string}.png`);
  const icon = readPng(readFileSync(file));
  const at = (Math.floor(icon.height / 2) * icon.width + Math.floor(icon.width / 2)) * 4;
  return [...icon.rgba.subarray(at, at + 4)];
}
const LIGHT_THEME_FILL = [46, 46, 48, 255];
const DARK_THEME_FILL = [242, 242, 242, 255];

function summary(n: MenuNode): string {
  if (n.props.type === 'separator') return '---';
  const keys = (n.props.shortcut as string[][] | undefined)?.[0]?.join('+');
  return `${n.props.label}${keys ? ` [${keys}]` : ''}${n.props.enabled === false ? ' (disabled)' : ''}`;
}

describe('tray', () => {
  it('shows the menu with its shortcuts, and Pin Last Capture disabled; opens the captures folder', async () => {
    const { home, opened } = homeWithFolderHandler();
    const app = await start({ home });
    const item = await kinboltItem();
    expect(itemProperty(item, 'Title')).toBe('Kinbolt');
    expect(itemProperty(item, 'Status')).toBe('Active');
    const iconName = itemProperty(item, 'IconName') as string;
    expect(existsSync(join(itemProperty(item, 'IconThemePath') as string, `${iconName}.png`))).toBe(true);
    expect(iconCentre(item)).toEqual(LIGHT_THEME_FILL);

    const menu = menuLayout(item);
    expect(menu.children.map(summary)).toEqual([
      'Capture Area [Control+Shift+2]',
      'Capture Full Screen [Control+Shift+7]',
      'Capture Text (OCR) [Control+Shift+0]',
      'More',
      '---',
      'Record Area [Control+Shift+1]',
      '---',
      'Recent Captures…',
      'Open Editor',
      'Open Captures Folder',
      '---',
      'Send Feedback…',
      'Settings… [Control+comma]',
      'Quit Kinbolt [Control+q]',
    ]);
    const more = findByLabel(menu, 'More')!;
    expect(more.props['children-display']).toBe('submenu');
    expect(more.children.map(summary)).toEqual([
      'After a Delay… [Control+Shift+8]',
      'Repeat Last Area [Control+Shift+9]',
      'Pin Last Capture (disabled)',
    ]);
    // Every item carries a picture (PNG), the submenu an empty one so that titles line up.
    for (const n of [...menu.children, ...more.children]) {
      if (n.props.type === 'separator') continue;
      const png = Buffer.from(n.props['icon-data'] as number[]);
      expect(png.subarray(1, 4).toString(), String(n.props.label)).toBe('PNG');
    }

    click(item, findByLabel(menu, 'Capture Area')!.id);
    await app.waitForLog('action: capture_area');
    click(item, findByLabel(menu, 'Recent Captures…')!.id);
    await app.waitForLog('action: history');

    // Without a captures folder the item makes it and hands it to the file manager (start-up
    // may already have made the folder while looking for unfinished recordings in it).
    rmSync(app.folders.pictures, { recursive: true, force: true });
    expect(existsSync(app.folders.pictures)).toBe(false);
    click(item, findByLabel(menu, 'Open Captures Folder')!.id);
    await waitFor(() => existsSync(opened), 'the file manager to be asked');
    expect(readFileSync(opened, 'utf8').trim()).toBe(app.folders.pictures);
    expect(existsSync(app.folders.pictures)).toBe(true);
    expect((await app.stop()).code).toBe(0);
  });

  it('draws the icon for a dark theme from the first, and keeps it once the toolkit has read its settings', async () => {
    const home = newHome();
    mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
    writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
    const app = await start({ home });
    const item = await kinboltItem();
    expect(iconCentre(item)).toEqual(DARK_THEME_FILL);
    // The running marker is written once the item has registered and the toolkit's settings were
    // compared with the quick reading.
    await waitFor(() => existsSync(join(app.folders.config, 'running.txt')), 'running.txt');
    expect(iconCentre(item)).toEqual(DARK_THEME_FILL);
    expect((await app.stop()).code).toBe(0);
  });

  it('Quit Kinbolt exits with 0 and removes the running marker', async () => {
    const app = await start();
    const marker = join(app.folders.config, 'running.txt');
    await waitFor(() => existsSync(marker), 'running.txt');
    const item = await kinboltItem();
    click(item, findByLabel(menuLayout(item), 'Quit Kinbolt')!.id);
    const { code } = await app.exit();
    expect(code).toBe(0);
    expect(existsSync(marker)).toBe(false);
  });

  it('a second launch exits 0 and the first one answers it', async () => {
    const app = await start();
    await kinboltItem();
    const second = spawnSync(BINARY, [], {
      env: { ...process.env, HOME: app.home, XDG_CONFIG_HOME: join(app.home, '.config'), XDG_STATE_HOME: join(app.home, '.local/state') },
      // A launch still starting when the wait ends must not live on and take the bus name once
      // this instance is gone: it is killed outright.
      timeout: 30_000,
      killSignal: 'SIGKILL',
    });
    expect(second.status).toBe(0);
    await app.waitForLog('second instance launched — focusing settings instead');
    // The second process wrote no start line of its own.
    expect(app.log().match(/starting on Linux/g)).toHaveLength(1);
    expect((await app.stop()).code).toBe(0);
  });

  it('lives on in the tray after its last window closed', async () => {
    const home = newHome();
    const app = await start({
      home,
      env: { KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
    });
    const control = await Control.connect(join(home, 'control.sock'));
    try {
      await control.open('editor', '__test__/bridge.html');
      await control.close('editor');
      // The selection overlays kept ready off screen and the hidden card kept for the next capture
      // are not the user's windows.
      await waitFor(
        async () => (await control.windows()).every((w) => w.label.startsWith('overlay-') || w.label === 'preview'),
        'the window to go',
      );
    } finally {
      control.end();
    }
    const item = await kinboltItem();
    click(item, findByLabel(menuLayout(item), 'Capture Full Screen')!.id);
    await app.waitForLog('action: capture_fullscreen');
    expect(app.proc.exitCode).toBeNull();
    expect((await app.stop()).code).toBe(0);
  });
});
