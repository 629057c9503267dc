// The welcome page against a stand-in bridge: where it starts, what it logs, and which commands
// its buttons send in which order.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, removeBridge, type Call } from '../test/bridge';
import { PageWindow } from '../shared/window';
import { start } from './page';

class StubWindow extends PageWindow {
  shown = 0;
  constructor() {
    super('welcome');
  }
  override show() {
    this.shown++;
    return Promise.resolve(null);
  }
  override setFocus() {
    return Promise.resolve(null);
  }
}

function boot(answers: Record<string, unknown>) {
  const bridge = fakeBridge((call: Call) => answers[call.cmd] ?? { ok: null });
  const mount = document.createElement('div');
  document.body.replaceChildren(mount);
  const win = new StubWindow();
  const lines: string[] = [];
  start({ platform: 'linux', query: new URLSearchParams(''), win, mount, pageLog: (m) => (lines.push(m), Promise.resolve()) });
  const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
  const button = (text: string) => [...mount.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  return { mount, win, lines, commands, button, bridge };
}

afterEach(() => removeBridge());

describe('welcome page', () => {
  it('carries on at the try-it step after a relaunch, with the saved shortcut as key caps', async () => {
    const { mount, win, lines } = boot({ welcome_state: { ok: { allowed: true, resumed: true, shortcut: 'Alt+Shift+4' } } });
    await vi.waitFor(() => expect(win.shown).toBe(1));
    expect(lines).toEqual(['opened at step 3 (resumed true, allowed true)']);
    expect(mount.textContent).toContain('Try it now');
    expect([...mount.querySelectorAll('.cap')].map((c) => c.textContent)).toEqual(['Alt', 'Shift', '4']);
  });

  it('starts at the greeting after a failed start, with the standard caps later on', async () => {
    const { mount, win, lines, button } = boot({ welcome_state: { err: 'no core' } });
    await vi.waitFor(() => expect(win.shown).toBe(1));
    expect(lines).toEqual(['startup failed: no core']);
    expect(mount.textContent).toContain('Welcome to Kinbolt');
    button('Get started').click();
    expect(lines.at(-1)).toBe('step 2');
    button('Skip').click();
    expect([...mount.querySelectorAll('.cap')].map((c) => c.textContent)).toEqual(['Ctrl', 'Shift', '2']);
  });

  it('gives the allow button back when asking fails, and ignores Return on a button', async () => {
    const { mount, win, lines, commands, button } = boot({
      welcome_state: { ok: { allowed: false, resumed: true, shortcut: '' } },
      welcome_allow: { err: 'no settings app' },
    });
    await vi.waitFor(() => expect(win.shown).toBe(1));
    const allow = button('Open Settings');
    allow.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(commands()).not.toContain('welcome_allow');
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(lines.at(-1)).toBe('allow failed: no settings app'));
    expect(button('Open Settings').disabled).toBe(false);
    expect(mount.textContent).not.toContain('Waiting for you');
  });

  it('opens the storage settings before it finishes', async () => {
    const { win, commands, button, bridge } = boot({ welcome_state: { ok: { allowed: true, resumed: false, shortcut: '' } } });
    await vi.waitFor(() => expect(win.shown).toBe(1));
    button('Get started').click();
    button('Skip').click();
    button('Set up links').click();
    await vi.waitFor(() => expect(commands()).toEqual(['welcome_state', 'open_settings', 'welcome_finish']));
    expect(bridge.calls.find((c) => c.cmd === 'open_settings')!.args).toEqual({ pane: 'storage' });
  });
});
