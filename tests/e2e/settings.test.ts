// The settings file at start-up: a sandboxed build's settings are taken over once; links planted
// in the application's own folders are replaced, never written through.
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { App, foldersOf, newHome, waitFor } from './support/app';
import { Control, TEST_PAGES } from './support/control';

const started: App[] = [];
afterEach(async () => {
  await Promise.all(started.splice(0).map((app) => app.kill()));
});

function sandboxedFile(home: string): string {
  return join(home, '.var/app/com.tamsworthy.kinbolt/config/com.tamsworthy.kinbolt/settings.json');
}

function putSandboxed(home: string, text: string): void {
  mkdirSync(join(sandboxedFile(home), '..'), { recursive: true });
  writeFileSync(sandboxedFile(home), text);
}

describe('adopting the sandboxed build settings', () => {
  it('copies them when this build has none, and only then', async () => {
    const home = newHome();
    const text = '{"general": {"play_sound": false}}';
    putSandboxed(home, text);
    const app = await App.start({ home });
    started.push(app);
    const settings = join(app.folders.config, 'settings.json');
    expect(readFileSync(settings, 'utf8')).toBe(text);
    expect(app.log()).toContain(`brought over settings from the sandboxed build (${sandboxedFile(home)})`);
    expect((await app.stop()).code).toBe(0);

    putSandboxed(home, '{}');
    // The log already holds the first run's start line: wait for the second one.
    const again = await App.start({ home, readyLog: null });
    started.push(again);
    await waitFor(() => (again.log().match(/ starting on Linux/g) ?? []).length === 2, 'the second start line');
    expect(readFileSync(settings, 'utf8')).toBe(text);
    const end = await again.stop();
    expect(end, again.stderr).toEqual({ code: 0, signal: null });
  });

  it('leaves them alone when this process runs sandboxed itself', async () => {
    const home = newHome();
    putSandboxed(home, '{"general": {"play_sound": false}}');
    const app = await App.start({ home, env: { FLATPAK_ID: 'com.tamsworthy.kinbolt' } });
    started.push(app);
    expect(existsSync(join(app.folders.config, 'settings.json'))).toBe(false);
    expect(app.log()).not.toContain('brought over settings');
    expect((await app.stop()).code).toBe(0);
  });
});

describe('links planted in our folders', () => {
  it('settings.json.tmp, running.txt and kinbolt.log leave their targets untouched', async () => {
    const home = newHome();
    const folders = foldersOf(home);
    mkdirSync(folders.config, { recursive: true });
    mkdirSync(join(folders.log, '..'), { recursive: true });
    const target = join(home, 'target');
    writeFileSync(target, 'keep');
    const planted = [join(folders.config, 'settings.json.tmp'), join(folders.config, 'running.txt'), folders.log];
    for (const link of planted) symlinkSync(target, link);

    const app = await App.start({
      home,
      env: { KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
    });
    started.push(app);
    const control = await Control.connect(join(home, 'control.sock'));
    await control.open('settings', '__test__/bridge.html', { visible: false });
    const saved = await control.eval(
      'settings',
      'return await settle(invoke("settings_save", {settings: {general: {play_sound: false}}}))',
    );
    control.end();
    expect(saved).toEqual({ ok: { warning: null } });
    expect(JSON.parse(readFileSync(join(folders.config, 'settings.json'), 'utf8')).general.play_sound).toBe(false);
    expect(readFileSync(target, 'utf8')).toBe('keep');
    expect(lstatSync(folders.log).isSymbolicLink()).toBe(false);
    expect(lstatSync(join(folders.config, 'running.txt')).isSymbolicLink()).toBe(false);
    expect(existsSync(planted[0])).toBe(false);
    expect((await app.stop()).code).toBe(0);
    expect(readFileSync(target, 'utf8')).toBe('keep');
  });
});
