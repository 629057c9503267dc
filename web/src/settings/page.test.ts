// The page's controller against a stand-in bridge: how auto-saves are paced and merged, and what
// a failed save puts back.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, removeBridge, type Call } from '../test/bridge';
import { PageWindow } from '../shared/window';
import { start } from './page';

const DOC = {
  general: {
    after_capture: 'preview', save_folder: '', launch_at_login: false, play_sound: true, show_cursor: false,
    record_cursor: true, record_system_audio: true, capture_delay_seconds: 5, record_microphone: false,
    microphone_device: '', reduce_microphone_noise: false, after_recording: 'player', record_countdown_seconds: 3,
    record_clicks: false, upload_recordings: false, help_improve: false,
  },
  image: {
    format: 'png', jpeg_quality: 90, filename_template: 'Kinbolt {date} {time}', retina_downscale: false,
    default_stroke_width: 6, cover_style: 'redact', recent_inks: [], private_on_open: false, search_words: true,
  },
  hotkeys: {
    capture_area: 'CmdOrCtrl+Shift+2', record_area: 'CmdOrCtrl+Shift+1', capture_fullscreen: 'CmdOrCtrl+Shift+7',
    capture_delayed: 'CmdOrCtrl+Shift+8', capture_previous: 'CmdOrCtrl+Shift+9', capture_text: 'CmdOrCtrl+Shift+0',
  },
  storage: { provider: 'r2', account_id: '', bucket: '', access_key: '', public_base_url: '', auto_upload: false },
  remembered: [],
  updates: { check_automatically: true, install_automatically: false },
};

class StubWindow extends PageWindow {
  destroyed = false;
  constructor() {
    super('settings');
  }
  override show() {
    return Promise.resolve(null);
  }
  override setFocus() {
    return Promise.resolve(null);
  }
  override destroy() {
    this.destroyed = true;
    return Promise.resolve(null);
  }
}

/** A core whose saves wait until the test lets them finish. */
function core(failSave?: string) {
  let stored = structuredClone(DOC);
  const pending: (() => void)[] = [];
  const bridge = fakeBridge((call: Call) => {
    const args = call.args as Record<string, unknown>;
    switch (call.cmd) {
      case 'settings_get':
        return { ok: { settings: structuredClone(stored), has_secret: false, sandboxed: false, clicks_supported: true } };
      case 'audio_inputs':
        return { ok: { supported: true, devices: [], access: 'allowed' } };
      case 'hotkeys_unavailable':
        return { ok: [] };
      case 'update_state':
        return { ok: { state: 'unavailable', reason: 'not_configured' } };
      case 'settings_save':
        return new Promise((resolve) =>
          pending.push(() => {
            if (failSave) return resolve({ err: failSave });
            stored = structuredClone(args.settings) as typeof DOC;
            resolve({ ok: { warning: null } });
          }),
        );
      default:
        return { ok: null };
    }
  });
  const saves = () => bridge.calls.filter((c) => c.cmd === 'settings_save').map((c) => (c.args as { settings: typeof DOC }).settings);
  return { bridge, pending, saves, stored: () => stored };
}

async function boot() {
  const mount = document.createElement('div');
  document.body.replaceChildren(mount);
  const win = new StubWindow();
  start({ platform: 'linux', query: new URLSearchParams(''), win, mount, pageLog: () => Promise.resolve() });
  await vi.waitFor(() => expect(mount.querySelector('.settings')).not.toBeNull());
  return { mount, win };
}

const flip = (mount: HTMLElement, label: string) =>
  (mount.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement).click();

afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

describe('auto-save', () => {
  it('two switches flipped while a save runs lead to exactly one more save carrying both', async () => {
    const c = core();
    const { mount } = await boot();
    flip(mount, 'Play a shutter sound');
    await vi.waitFor(() => expect(c.pending).toHaveLength(1));
    (mount.querySelector('[data-pane="general"]') as HTMLButtonElement).click();
    flip(mount, 'Open Kinbolt when I log in');
    flip(mount, 'Help improve Kinbolt');
    c.pending.shift()!();
    await vi.waitFor(() => expect(c.pending).toHaveLength(1));
    c.pending.shift()!();
    await vi.waitFor(() => expect(c.stored().general.help_improve).toBe(true));
    const saves = c.saves();
    expect(saves).toHaveLength(2);
    expect(saves[0].general.play_sound).toBe(false);
    expect(saves[1].general).toMatchObject({ play_sound: false, launch_at_login: true, help_improve: true });
  });

  it('a typed template waits 600 ms, and closing sends it at once', async () => {
    const c = core();
    const { mount, win } = await boot();
    const field = mount.querySelector('#fname') as HTMLInputElement;
    field.value = ' Shot {date} ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(mount.querySelector('#fname-preview')!.textContent).toMatch(/^Shot \d{4}-\d{2}-\d{2}\.png$/);
    expect(c.saves()).toHaveLength(0);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await vi.waitFor(() => expect(c.pending).toHaveLength(1));
    expect(c.saves()[0].image.filename_template).toBe('Shot {date}');
    expect(win.destroyed).toBe(false);
    c.pending.shift()!();
    await vi.waitFor(() => expect(win.destroyed).toBe(true));
  });

  it('a failed save puts the recorded shortcut back and says why', async () => {
    const c = core('could not save settings: Read-only file system');
    const { mount } = await boot();
    (mount.querySelector('[data-pane="shortcuts"]') as HTMLButtonElement).click();
    (mount.querySelector('[data-key="capture_area"] button') as HTMLButtonElement).click();
    expect(c.bridge.calls.some((x) => x.cmd === 'hotkeys_suspend')).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true }));
    await vi.waitFor(() => expect(c.pending).toHaveLength(1));
    expect(c.saves()[0].hotkeys.capture_area).toBe('CmdOrCtrl+Alt+K');
    expect(c.bridge.calls.some((x) => x.cmd === 'hotkeys_resume')).toBe(true);
    c.pending.shift()!();
    await vi.waitFor(() => expect(mount.querySelector('#foot-text')!.textContent!.trim()).toBe('Couldn’t save. Read-only file system.'));
    expect(mount.querySelector('[data-key="capture_area"] .keys')!.textContent).toBe('CtrlShift2');
  });
});
