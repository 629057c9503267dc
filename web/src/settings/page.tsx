// The settings page: state, commands, events, timers and the view. Every change replaces the state
// record and draws the whole view again.
import { render } from 'preact';
import type { ComponentChildren } from 'preact';
import { isCloseShortcut, type Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { invoke } from '../shared/ipc';
import { listen } from '../shared/event';
import { Icon } from '../shared/Icon';
import { moveIndicator, prefersReducedMotion, shake } from '../shared/motion';
import { acceleratorFromEvent, keyCaps, shortcutConflict } from '../shared/shortcut';
import {
  appendToken,
  failureMessage,
  fileNamePreview,
  paneOf,
  percent,
  revealScroll,
  SITE,
  SITE_HOST,
  testFailureText,
  testPhaseOf,
  updateButtons,
  updateTitles,
  warningMessage,
  type Pane,
  type TestPhase,
  type UpdateView,
} from './present';
import {
  DEFAULT_KEYS,
  formOf,
  sameForm,
  saveTiming,
  settingsOf,
  SHORTCUT_ROWS,
  type Form,
  type Keys,
  type SettingsViewAnswer,
  type ShortcutKey,
} from './form';
import {
  ACCOUNT_FIELD,
  blankDraft,
  buildModel,
  COMPUTER,
  groupOfDraft,
  hasUnsavedEdits,
  linkSample,
  normaliseAccount,
  problemCountText,
  problems,
  PROVIDER_NAMES,
  revert,
  secretStored,
  storageNote,
  storageToSend,
  typedSecret,
  type Card,
  type Draft,
  type FieldId,
  type Provider,
  type StorageModel,
} from './storage';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

type Foot = null | { kind: 'saved' } | { kind: 'warn'; text: string } | { kind: 'fail'; text: string };

interface Mics {
  supported: boolean;
  access: string;
  devices: { id: string; name: string }[];
}

interface State {
  pane: Pane;
  form: Form;
  saved: Form;
  storage: StorageModel;
  sandboxed: boolean;
  clicksSupported: boolean;
  mics: Mics;
  unavailable: Partial<Record<ShortcutKey, string>>;
  listening: ShortcutKey | null;
  clash: { key: ShortcutKey; text: string } | null;
  showErr: boolean;
  test: { phase: TestPhase; message?: string };
  storeDone: string | null;
  removeAsk: boolean;
  saving: boolean;
  foot: Foot;
  footLeaving: boolean;
  closeAsk: boolean;
  update: UpdateView | undefined;
  restarting: boolean;
  autoCheck: boolean;
  autoInstall: boolean;
  toast: string | null;
}

const ERROR_TOAST_MS = 5000;
const TEXT_WAIT_MS = 600;

export function start(page: PageStart): void {
  const { win, mount, pageLog } = page;
  const keyboard = page.platform;
  let S: State;
  let loaded = false;
  let view: SettingsViewAnswer;
  let waitTimer: ReturnType<typeof setTimeout> | undefined;
  let running: Promise<void> | null = null;
  let again = false;
  let lastDirty = false;
  let testGen = 0;
  let footTimer: ReturnType<typeof setTimeout> | undefined;
  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  let dialogReturn: Element | null = null;
  // What the last drawing showed: a new pane starts at its top and the highlight moves to it;
  // a footer that rises keeps the control last touched in view.
  let drawnPane: Pane | null = null;
  let footShown = false;
  let touched: Element | null = null;

  const set = (patch: Partial<State>) => {
    S = { ...S, ...patch };
    draw();
  };

  // ------------------------------------------------------------------------------------------
  // Loading.

  const readUnavailable = async (): Promise<State['unavailable']> => {
    try {
      const list = await invoke<{ field: ShortcutKey; keys: string }[]>('hotkeys_unavailable');
      return Object.fromEntries(list.map((r) => [r.field, r.keys]));
    } catch {
      return {};
    }
  };

  const loadView = (v: SettingsViewAnswer, previous?: StorageModel): Partial<State> => {
    view = v;
    const form = formOf(v);
    return {
      form,
      saved: form,
      storage: buildModel(v.settings.storage, v.has_secret, v.settings.remembered, previous),
      sandboxed: v.sandboxed,
      clicksSupported: v.clicks_supported,
      autoCheck: v.settings.updates?.check_automatically ?? true,
      autoInstall: v.settings.updates?.install_automatically ?? false,
      showErr: false,
    };
  };

  const toast = (text: string, ms = 2600) => {
    clearTimeout(toastTimer);
    set({ toast: text });
    toastTimer = setTimeout(() => set({ toast: null }), ms);
  };

  const hideFootAfter = (ms: number) => {
    clearTimeout(footTimer);
    footTimer = setTimeout(() => {
      set({ footLeaving: true });
      footTimer = setTimeout(() => set({ foot: null, footLeaving: false }), 220);
    }, ms);
  };
  const cancelFootHide = () => {
    clearTimeout(footTimer);
    if (S.footLeaving) S = { ...S, footLeaving: false };
  };

  // ------------------------------------------------------------------------------------------
  // Auto-save.

  const storageAsLoaded = () => view.settings.storage;

  const runAutoSave = async () => {
    const sent = S.form;
    try {
      const outcome = await invoke<{ warning: string | null }>('settings_save', {
        settings: settingsOf(sent, view, storageAsLoaded(), S.mics.supported),
      });
      const v = await invoke<SettingsViewAnswer>('settings_get');
      const unavailable = await readUnavailable();
      view = v;
      const saved = formOf(v);
      cancelFootHide();
      const foot: Foot = outcome?.warning ? { kind: 'warn', text: warningMessage(outcome.warning) } : S.foot?.kind === 'fail' ? null : S.foot;
      set({ saved, form: sameForm(S.form, sent) ? saved : S.form, unavailable, foot });
      if (outcome?.warning) hideFootAfter(3200);
    } catch (e) {
      again = false;
      const keysChanged = JSON.stringify(sent.keys) !== JSON.stringify(S.saved.keys);
      set({
        form: keysChanged ? { ...S.form, keys: S.saved.keys } : S.form,
        foot: { kind: 'fail', text: failureMessage(e) },
      });
      void pageLog('save failed: ' + (typeof e === 'string' ? e : JSON.stringify(e)));
    }
  };

  const autoSave = (): Promise<void> => {
    if (!loaded || S.saving || sameForm(S.form, S.saved)) return running ?? Promise.resolve();
    if (running) {
      again = true;
      return running;
    }
    running = runAutoSave().finally(() => {
      running = null;
      if (again) {
        again = false;
        if (!sameForm(S.form, S.saved) && S.foot?.kind !== 'fail') void autoSave();
      }
    });
    return running;
  };

  const cancelWait = () => {
    clearTimeout(waitTimer);
    waitTimer = undefined;
  };
  const saveNow = () => {
    cancelWait();
    void autoSave();
  };
  const waitRunning = async () => {
    while (running) await running;
  };
  const flush = async () => {
    cancelWait();
    await waitRunning();
    if (!sameForm(S.form, S.saved) && S.foot?.kind !== 'fail') await autoSave();
    await waitRunning();
  };

  /** A control's change: merged into the form, then saved as its kind asks. */
  const change = (patch: Partial<Form>, committed = true) => {
    const foot = S.foot?.kind === 'fail' ? S.foot : null;
    if (foot === null) cancelFootHide();
    set({ form: { ...S.form, ...patch }, foot });
    const timing = saveTiming(Object.keys(patch) as (keyof Form)[]);
    if (timing === 'commit') {
      if (committed) saveNow();
    } else if (timing === 'wait') {
      cancelWait();
      waitTimer = setTimeout(() => {
        waitTimer = undefined;
        void autoSave();
      }, TEXT_WAIT_MS);
    } else {
      saveNow();
    }
  };

  // ------------------------------------------------------------------------------------------
  // Shortcut recording.

  const setListening = (key: ShortcutKey | null, resume = true) => {
    const before = S.listening;
    if (!before && key) void invoke('hotkeys_suspend').catch(() => undefined);
    if (before && !key && resume) void invoke('hotkeys_resume').catch(() => undefined);
    set({ listening: key, clash: null });
  };
  const stopRecording = () => {
    if (S.listening) setListening(null);
  };

  const recordKey = (e: KeyboardEvent) => {
    const row = S.listening;
    if (!row) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type !== 'keydown') return;
    if (e.key === 'Escape') {
      setListening(null);
      return;
    }
    const accelerator = acceleratorFromEvent(e, keyboard);
    if (!accelerator) return;
    const taken = new Map<string, string>();
    for (const r of SHORTCUT_ROWS) if (r.key !== row && S.form.keys[r.key]) taken.set(S.form.keys[r.key], r.label);
    const clash = shortcutConflict(accelerator, taken, keyboard);
    if (clash) {
      set({ clash: { key: row, text: clash } });
      return;
    }
    void invoke('hotkeys_resume').catch(() => undefined);
    setListening(null, false);
    change({ keys: { ...S.form.keys, [row]: accelerator } });
  };

  // ------------------------------------------------------------------------------------------
  // The storage pane.

  const dropTest = () => {
    testGen++;
  };

  const editDraft = (patch: Partial<Draft>) => {
    const sel = S.storage.sel;
    if (sel === 'local') return;
    dropTest();
    const drafts = { ...S.storage.drafts, [sel]: { ...S.storage.drafts[sel], ...patch } };
    set({
      storage: { ...S.storage, drafts },
      test: { phase: 'idle' },
      storeDone: null,
      foot: S.foot?.kind === 'fail' ? S.foot : null,
    });
  };

  const chooseCard = (card: Card) => {
    if (card === S.storage.sel) return;
    dropTest();
    set({ storage: { ...S.storage, sel: card }, test: { phase: 'idle' }, showErr: false, storeDone: null });
  };

  const shakeFields = () => shake(mount.querySelector('.st-fields'));
  const shakeFooter = () => shake(mount.querySelector('.foot-buttons'));

  const testConnection = async () => {
    const sel = S.storage.sel;
    if (sel === 'local' || S.test.phase === 'testing' || S.saving) return;
    if (problems(S.storage).length > 0) {
      set({ showErr: true });
      shakeFields();
      return;
    }
    const gen = ++testGen;
    set({ test: { phase: 'testing' }, showErr: false });
    const draft = S.storage.drafts[sel];
    const secret = typedSecret(draft);
    const args: Record<string, unknown> = { storage: groupOfDraft(sel, draft) };
    if (secret !== undefined) args.secret = secret;
    try {
      const outcome = await invoke<{ link: string | null; cannot_delete: string | null }>('settings_test', args);
      if (gen !== testGen || S.pane !== 'storage') return;
      set({ test: { phase: outcome?.cannot_delete ? 'nodelete' : 'ok' } });
    } catch (failure) {
      if (gen !== testGen || S.pane !== 'storage') return;
      set({ test: testPhaseOf(failure) });
    }
  };

  const removeProvider = async () => {
    const sel = S.storage.sel;
    if (sel === 'local') return;
    try {
      const v = await invoke<SettingsViewAnswer>('storage_forget', { provider: sel });
      dropTest();
      const setup = { ...S.storage.setup };
      delete setup[sel];
      const previous: StorageModel = { ...S.storage, setup, drafts: { ...S.storage.drafts, [sel]: blankDraft() } };
      const form = S.form;
      set({ ...loadView(v, previous), form, removeAsk: false, test: { phase: 'idle' } });
      set({ storeDone: `Removed ${PROVIDER_NAMES[sel]} from this ${COMPUTER}.` });
      closeDialog();
    } catch (e) {
      set({ removeAsk: false });
      closeDialog();
      toast('Couldn’t remove it: ' + String(e), ERROR_TOAST_MS);
    }
  };

  const doRevert = () => {
    if (S.saving) return;
    stopRecording();
    dropTest();
    set({ footLeaving: true });
    setTimeout(() => {
      set({
        storage: revert(S.storage),
        showErr: false,
        test: { phase: 'idle' },
        foot: null,
        footLeaving: false,
        closeAsk: false,
      });
    }, 220);
  };

  // ------------------------------------------------------------------------------------------
  // The explicit save and closing.

  const explicitSave = async (): Promise<boolean> => {
    if (S.saving) return false;
    if (!hasUnsavedEdits(S.storage)) {
      await flush();
      return sameForm(S.form, S.saved);
    }
    stopRecording();
    cancelWait();
    await waitRunning();
    if (problems(S.storage).length > 0) {
      set({ showErr: true, pane: 'storage', closeAsk: false, foot: null });
      setTimeout(shakeFields, 60);
      shakeFooter();
      return false;
    }
    const { storage, secret } = storageToSend(S.storage);
    const args: Record<string, unknown> = { settings: settingsOf(S.form, view, storage, S.mics.supported) };
    if (secret !== undefined) args.secret = secret;
    cancelFootHide();
    mount.inert = true;
    set({ saving: true, foot: null, closeAsk: false });
    try {
      const outcome = await invoke<{ warning: string | null }>('settings_save', args);
      const v = await invoke<SettingsViewAnswer>('settings_get');
      const unavailable = await readUnavailable();
      dropTest();
      const warning = outcome?.warning ?? null;
      set({
        ...loadView(v, S.storage),
        unavailable,
        saving: false,
        test: { phase: 'idle' },
        foot: warning ? { kind: 'warn', text: warningMessage(warning) } : { kind: 'saved' },
      });
      hideFootAfter(warning ? 2200 : 1100);
      return !warning;
    } catch (e) {
      set({ saving: false, foot: { kind: 'fail', text: failureMessage(e) } });
      shakeFooter();
      return false;
    } finally {
      mount.inert = false;
    }
  };

  const requestClose = async () => {
    if (S.saving) return;
    if (hasUnsavedEdits(S.storage)) {
      openDialog('closeAsk');
      return;
    }
    const failed = S.foot?.kind === 'fail';
    await flush();
    if (!sameForm(S.form, S.saved) && !failed) return;
    await win.destroy();
  };

  // ------------------------------------------------------------------------------------------
  // Dialogs.

  const openDialog = (which: 'closeAsk' | 'removeAsk') => {
    dialogReturn = document.activeElement;
    set({ [which]: true } as Partial<State>);
    const buttons = mount.querySelectorAll<HTMLButtonElement>('.dialog button');
    const target = which === 'closeAsk' ? buttons[buttons.length - 1] : buttons[0];
    target?.focus();
  };
  const closeDialog = () => {
    if (S.closeAsk || S.removeAsk) set({ closeAsk: false, removeAsk: false });
    if (dialogReturn instanceof HTMLElement && dialogReturn.isConnected) dialogReturn.focus();
    dialogReturn = null;
  };

  // ------------------------------------------------------------------------------------------
  // Navigation and updates.

  const choosePane = (pane: Pane) => {
    stopRecording();
    if (S.pane === 'storage' && pane !== 'storage') dropTest();
    set({ pane, test: pane === 'storage' ? S.test : { phase: 'idle' } });
    if (pane === 'updates') void askUpdateState();
  };

  const takeUpdate = (update: UpdateView) => {
    set({ update, restarting: S.restarting && update.state === 'ready' });
  };
  const askUpdateState = async () => {
    try {
      takeUpdate(await invoke<UpdateView>('update_state'));
    } catch (e) {
      void pageLog('update state failed: ' + String(e));
    }
  };
  const updateAction = async (action: string) => {
    if (action === 'restart') set({ restarting: true });
    try {
      takeUpdate(await invoke<UpdateView>('update_action', { action }));
    } catch (e) {
      set({ restarting: false });
      toast(String(e), ERROR_TOAST_MS);
    }
  };
  const setAuto = async (which: 'check' | 'install', on: boolean) => {
    const before = { autoCheck: S.autoCheck, autoInstall: S.autoInstall };
    if (which === 'check') set({ autoCheck: on, autoInstall: on ? S.autoInstall : false });
    else set({ autoInstall: on });
    try {
      takeUpdate(await invoke<UpdateView>('update_action', { action: `auto_${which}_${on ? 'on' : 'off'}` }));
    } catch (e) {
      set(before);
      toast(String(e), ERROR_TOAST_MS);
    }
  };

  const openSite = async (path: string, hint: string) => {
    try {
      await invoke('plugin:opener|open_url', { url: SITE + path });
    } catch {
      toast(`Couldn’t open your browser. Visit ${SITE_HOST}${hint}.`, ERROR_TOAST_MS);
    }
  };
  const runOrToast = async (cmd: string) => {
    try {
      await invoke(cmd);
    } catch (e) {
      toast(String(e), ERROR_TOAST_MS);
    }
  };

  // ------------------------------------------------------------------------------------------
  // The view.

  const Switch = (p: { on: boolean; label: string; disabled?: boolean; onFlip: () => void; id?: string }) => (
    <button
      type="button"
      role="switch"
      class="switch"
      id={p.id}
      aria-checked={p.on ? 'true' : 'false'}
      aria-label={p.label}
      disabled={p.disabled}
      onClick={p.onFlip}
    >
      <span class="knob" />
    </button>
  );

  const Row = (p: { label: string; help?: string; children: ComponentChildren; id?: string }) => (
    <div class="row" id={p.id}>
      <div class="row-text">
        <div class="row-label">{p.label}</div>
        {p.help && <div class="row-help">{p.help}</div>}
      </div>
      <div class="row-control">{p.children}</div>
    </div>
  );

  const Choice = <T extends string | number>(p: { label: string; value: T; options: [T, string][]; onPick: (v: T) => void }) => (
    <div class="choice" role="radiogroup" aria-label={p.label}>
      {p.options.map(([v, text]) => (
        <button type="button" role="radio" aria-checked={v === p.value ? 'true' : 'false'} onClick={() => p.onPick(v)}>
          {text}
        </button>
      ))}
    </div>
  );

  const textBlur = () => {
    if (waitTimer !== undefined) saveNow();
  };

  const capturePane = () => {
    const f = S.form;
    return (
      <>
        <h2 class="section">After a capture</h2>
        <div class="panel">
          <select aria-label="After a capture" value={f.after} onChange={(e) => change({ after: (e.target as HTMLSelectElement).value })}>
            <option value="preview">Show a quick preview</option>
            <option value="edit">Open it in the editor</option>
            <option value="nothing">Nothing else</option>
          </select>
          <p class="help">It's always copied and saved, whichever you choose.</p>
        </div>
        <h2 class="section">Files</h2>
        <div class="panel">
          <Row label="File names">
            <input
              id="fname"
              type="text"
              aria-label="File names"
              value={f.fname}
              onInput={(e) => change({ fname: (e.target as HTMLInputElement).value })}
              onBlur={textBlur}
            />
          </Row>
          <div class="tokens">
            {['date', 'time', 'width', 'height', 'random'].map((t) => (
              <button type="button" class="token" onClick={() => change({ fname: appendToken(S.form.fname, t) })}>
                + {`{${t}}`}
              </button>
            ))}
          </div>
          <div class="preview-line" id="fname-preview">
            {fileNamePreview(f.fname, f.fmt)}
          </div>
          <Row label="Timer" help="Seconds before a timed capture">
            <button type="button" aria-label="Fewer seconds" data-tip="Wait one second less" disabled={f.timer <= 1} onClick={() => change({ timer: Math.max(1, f.timer - 1) })}>
              −
            </button>
            <span aria-live="polite" class="timer-value">{`${f.timer} s`}</span>
            <button type="button" aria-label="More seconds" data-tip="Wait one second more" disabled={f.timer >= 60} onClick={() => change({ timer: Math.min(60, f.timer + 1) })}>
              +
            </button>
          </Row>
        </div>
        <h2 class="section">Save captures to</h2>
        <div class="panel folder-row">
          <Icon name="folder" size={16} />
          <input
            id="folder"
            type="text"
            aria-label="Folder"
            placeholder="~/Pictures/Kinbolt"
            readOnly={S.sandboxed}
            data-tip={S.sandboxed ? 'Use Choose to pick a folder. The sandbox only lets Kinbolt save where you pick.' : undefined}
            value={f.folder}
            onInput={(e) => change({ folder: (e.target as HTMLInputElement).value })}
            onBlur={textBlur}
          />
          <button type="button" onClick={chooseFolder}>
            Choose
          </button>
          {f.folder.trim() !== '' && (
            <button type="button" class="link" onClick={() => change({ folder: '' })}>
              Use the default folder
            </button>
          )}
        </div>
        <div class="panel">
          <Row label="Play a shutter sound">
            <Switch on={f.sound} label="Play a shutter sound" onFlip={() => change({ sound: !S.form.sound })} />
          </Row>
        </div>
      </>
    );
  };

  const chooseFolder = async () => {
    try {
      const path = await invoke<string | null>('choose_save_folder');
      if (path !== null) change({ folder: path });
    } catch (e) {
      toast('Couldn’t get access to that folder: ' + String(e), ERROR_TOAST_MS);
    }
  };

  const imagesPane = () => {
    const f = S.form;
    return (
      <>
        <h2 class="section">Saving</h2>
        <div class="panel">
          <Row label="File type">
            <Choice label="File type" value={f.fmt} options={[['png', 'PNG'], ['jpeg', 'JPEG']]} onPick={(v) => change({ fmt: v })} />
          </Row>
          {f.fmt === 'jpeg' && (
            <Row label="Quality">
              <input
                type="range"
                min={50}
                max={100}
                aria-label="Quality"
                value={f.quality}
                onInput={(e) => change({ quality: Number((e.target as HTMLInputElement).value) }, false)}
                onChange={(e) => change({ quality: Number((e.target as HTMLInputElement).value) })}
              />
              <span>{f.quality}%</span>
            </Row>
          )}
          <Row label="Save high-resolution captures at half size">
            <Switch on={f.half} label="Save high-resolution captures at half size" onFlip={() => change({ half: !S.form.half })} />
          </Row>
          <Row label="Include the pointer">
            <Switch on={f.cursor} label="Include the pointer" onFlip={() => change({ cursor: !S.form.cursor })} />
          </Row>
        </div>
        <h2 class="section">Drawing</h2>
        <div class="panel">
          <Row label="Line width" help="Where every new drawing starts">
            <input
              type="range"
              min={2}
              max={24}
              aria-label="Line width"
              value={f.lineW}
              onInput={(e) => change({ lineW: Number((e.target as HTMLInputElement).value) }, false)}
              onChange={(e) => change({ lineW: Number((e.target as HTMLInputElement).value) })}
            />
            <span>{f.lineW} px</span>
          </Row>
        </div>
        <h2 class="section">Text in your pictures</h2>
        <div class="panel">
          <Row label="Find captures by the words in them">
            <Switch on={f.words} label="Find captures by the words in them" onFlip={() => change({ words: !S.form.words })} />
          </Row>
          <Row
            label="Look for private details when the editor opens"
            help="Covers email addresses, phone numbers, card numbers, IP addresses and keys with Redact marks for you to check. It can miss things."
          >
            <Switch on={f.privOpen} label="Look for private details when the editor opens" onFlip={() => change({ privOpen: !S.form.privOpen })} />
          </Row>
        </div>
        <p class="help">Kinbolt reads the words in your pictures on this computer, so Recent captures can find them. Nothing is uploaded.</p>
        <div class="info-box">
          <Icon name="info" size={14} />
          Redact always uses a solid block. Blur and pixelate can sometimes be undone, so use Redact for anything private.
        </div>
      </>
    );
  };

  const recordingPane = () => {
    const f = S.form;
    const micOn = S.mics.supported && f.mic;
    const deviceKnown = S.mics.devices.some((d) => d.id === f.micDevice);
    return (
      <>
        <h2 class="section">Before recording</h2>
        <div class="panel">
          <Row label="Countdown">
            <Choice label="Countdown" value={f.countdown} options={[[0, 'Off'], [3, '3 s'], [5, '5 s'], [10, '10 s']]} onPick={(v) => change({ countdown: v })} />
          </Row>
          <p class="help">Esc during the countdown cancels the recording.</p>
        </div>
        <h2 class="section">After a recording</h2>
        <div class="panel">
          <select aria-label="After a recording" value={f.afterRec} onChange={(e) => change({ afterRec: (e.target as HTMLSelectElement).value })}>
            <option value="player">Open it in the player</option>
            <option value="bar">Show the bar only</option>
            <option value="nothing">Do nothing</option>
          </select>
          <p class="help">It's always saved, whichever you choose.</p>
        </div>
        <h2 class="section">Picture</h2>
        <div class="panel">
          <Row label="Include the pointer">
            <Switch on={f.recCursor} label="Include the pointer in recordings" onFlip={() => change({ recCursor: !S.form.recCursor })} />
          </Row>
          <Row label="Show clicks" help="A ring appears in the video wherever you click. It isn’t shown on your screen.">
            <Switch
              on={S.clicksSupported && f.clicks}
              disabled={!S.clicksSupported}
              label="Show clicks"
              onFlip={() => change({ clicks: !S.form.clicks })}
            />
          </Row>
        </div>
        <h2 class="section">Sound</h2>
        <div class="panel">
          <Row label="Sound from your computer">
            <Switch on={f.sys} label="Sound from your computer" onFlip={() => change({ sys: !S.form.sys })} />
          </Row>
          <Row label="Microphone" help={S.mics.supported ? undefined : 'No sound server is running.'}>
            <Switch on={micOn} disabled={!S.mics.supported} label="Microphone" onFlip={() => change({ mic: !S.form.mic })} />
          </Row>
          {micOn && (
            <Row label="Use" help="Saved in one track with your computer’s sound, so it plays everywhere.">
              <select aria-label="Microphone" value={deviceKnown ? f.micDevice : ''} onChange={(e) => change({ micDevice: (e.target as HTMLSelectElement).value })}>
                <option value="">System default</option>
                {S.mics.devices.map((d) => (
                  <option value={d.id}>{d.name}</option>
                ))}
              </select>
            </Row>
          )}
        </div>
        <h2 class="section">Uploading</h2>
        <div class="panel">
          <Row label="Upload recordings automatically">
            <Switch on={f.uprec} label="Upload recordings automatically" onFlip={() => change({ uprec: !S.form.uprec })} />
          </Row>
          <p class="help">Recordings are large, so they go up only when you ask, unless this is on.</p>
        </div>
        <p class="help">Recordings are saved as MP4. The player can trim one or save it as a GIF.</p>
      </>
    );
  };

  const generalPane = () => (
    <>
      <h2 class="section">Startup</h2>
      <div class="panel">
        <Row label="Open Kinbolt when I log in">
          <Switch on={S.form.login} label="Open Kinbolt when I log in" onFlip={() => change({ login: !S.form.login })} />
        </Row>
      </div>
      <h2 class="section">Privacy</h2>
      <div class="panel">
        <Row
          label="Help improve Kinbolt"
          help="Shares a few simple numbers, like how often you capture or record, and where Kinbolt crashed if it ever does. It helps make Kinbolt better. Never your screenshots, file names, folders or links."
        >
          <Switch on={S.form.improve} label="Help improve Kinbolt" onFlip={() => change({ improve: !S.form.improve })} />
        </Row>
        <button type="button" class="link" onClick={() => openSite('/help/privacy/help-improve-kinbolt', '/help')}>
          See exactly what is shared
        </button>
      </div>
    </>
  );

  const shortcutsPane = () => (
    <>
      <div class="panel">
        {SHORTCUT_ROWS.map((r) => {
          const combo = S.form.keys[r.key];
          const recording = S.listening === r.key;
          const takenKeys = S.unavailable[r.key];
          const taken = takenKeys !== undefined && combo === S.saved.keys[r.key] && !recording;
          const caps = keyCaps(combo, keyboard);
          return (
            <div class="row shortcut-row" data-key={r.key}>
              <div class="row-text">
                <div class="row-label">
                  {r.label}
                  {taken && <Icon name="warning" size={13} color="var(--tk-warning)" />}
                </div>
                {taken && (
                  <div class="alert warn" role="alert">
                    Another app is using {takenKeys}, so this shortcut does nothing right now. Choose another combination.
                  </div>
                )}
                {S.clash?.key === r.key && (
                  <div class="alert error" role="alert">
                    {S.clash.text}
                  </div>
                )}
              </div>
              <button
                type="button"
                class={recording ? 'keys recording' : 'keys'}
                aria-label="Change shortcut"
                onClick={() => setListening(recording ? null : r.key)}
              >
                {recording ? (
                  <>
                    <span class="pulse" /> Press keys
                  </>
                ) : caps.length === 0 ? (
                  <kbd>Not set</kbd>
                ) : (
                  caps.map((c) => <kbd>{c}</kbd>)
                )}
              </button>
            </div>
          );
        })}
      </div>
      <div class="row">
        <button
          type="button"
          onClick={() => {
            stopRecording();
            change({ keys: { ...DEFAULT_KEYS } as Keys });
          }}
        >
          Reset to defaults
        </button>
        <span class="help">Press Esc to cancel a change.</span>
      </div>
    </>
  );

  const FIELD_OF: Record<FieldId, keyof Draft> = {
    account: 'account',
    bucket: 'bucket',
    'access-key': 'accessKey',
    secret: 'secret',
    'base-url': 'baseUrl',
  };

  const storagePane = () => {
    const m = S.storage;
    const note = storageNote(m);
    const list = S.showErr ? problems(m) : [];
    const problemOf = (f: FieldId) => list.find((p) => p.field === f);
    const cards: [Card, string, string][] = [
      ['local', `This ${COMPUTER}`, 'No links, just files'],
      ['r2', 'Cloudflare R2', 'No fees for views'],
      ['s3', 'Amazon S3', 'Pay as you go'],
      ['b2', 'Backblaze B2', 'Low cost views'],
    ];
    const sel = m.sel;
    const field = (id: FieldId, label: string, props: { type?: string; placeholder?: string; help?: string; optional?: boolean }) => {
      if (sel === 'local') return null;
      const problem = problemOf(id);
      const value = m.drafts[sel][FIELD_OF[id]] as string;
      return (
        <label class="field" data-field={id}>
          <span class="field-label">
            {label}
            {props.optional && <span class="tag">Optional</span>}
          </span>
          <input
            id={`st-${id}`}
            type={props.type ?? 'text'}
            value={value}
            placeholder={props.placeholder}
            aria-invalid={problem ? 'true' : 'false'}
            onInput={(e) => {
              const input = e.target as HTMLInputElement;
              let v = input.value;
              if (id === 'account') {
                v = normaliseAccount(sel, v);
                if (v !== input.value) input.value = v;
              }
              editDraft({ [FIELD_OF[id]]: v } as Partial<Draft>);
            }}
          />
          {props.help && <span class="help">{props.help}</span>}
          {problem && (
            <span class="field-error" role="alert">
              {problem.message}
            </span>
          )}
        </label>
      );
    };
    const d = sel === 'local' ? undefined : m.drafts[sel];
    const failText = sel === 'local' || !d ? undefined : testFailureText(S.test.phase, d.bucket, PROVIDER_NAMES[sel], S.test.message);
    return (
      <>
        <div class="status" id="storage-status">
          {m.inUse !== 'local' ? (
            <>
              Uploads go to <b>{PROVIDER_NAMES[m.inUse]}</b>
            </>
          ) : (
            <>
              <span class="dot" /> Uploads are off
            </>
          )}
        </div>
        {note && <div class="note warn">{note}</div>}
        {S.storeDone && (
          <div class="note ok">
            <Icon name="check" size={14} /> {S.storeDone}
          </div>
        )}
        <div class="cards">
          {cards.map(([card, name, sub]) => (
            <button
              type="button"
              class="card"
              data-card={card}
              aria-pressed={sel === card ? 'true' : 'false'}
              onClick={() => chooseCard(card)}
            >
              {sel === card && <Icon name="check" size={12} />}
              <b>{name}</b>
              <span>{sub}</span>
              {m.inUse === card ? <span class="badge">In use</span> : card !== 'local' && m.setup[card] ? <span class="badge">Set up</span> : null}
            </button>
          ))}
        </div>
        {sel === 'local' ? (
          <p class="help">Captures stay on this {COMPUTER}. Pick a provider to get share links.</p>
        ) : (
          d && (
            <>
              <div class="st-fields">
                {field('account', ACCOUNT_FIELD[sel].label, { placeholder: ACCOUNT_FIELD[sel].placeholder })}
                {field('bucket', 'Bucket', { placeholder: 'my-shots' })}
                {field('access-key', 'Access key ID', {})}
                {field('secret', 'Secret key', {
                  type: 'password',
                  placeholder: secretStored(m, sel) ? 'Saved. Paste to replace' : 'Paste your secret key',
                })}
                {field('base-url', 'Link address', {
                  placeholder: 'https://files.example.com',
                  help: 'Where your bucket is served from. Without it there’s no link to copy.',
                  optional: !d.autoUpload,
                })}
              </div>
              <Row label="Upload after every capture" help="Your clipboard swaps the image for the link once it's uploaded.">
                <Switch id="st-auto" on={d.autoUpload} label="Upload after every capture" onFlip={() => editDraft({ autoUpload: !d.autoUpload })} />
              </Row>
              <div class="test-row">
                <button type="button" id="st-test" disabled={S.test.phase === 'testing'} onClick={testConnection}>
                  {S.test.phase === 'testing' ? (
                    <>
                      <span class="spinner" /> Testing
                    </>
                  ) : S.test.phase === 'idle' ? (
                    <>
                      <Icon name="refresh" size={13} /> Test connection
                    </>
                  ) : (
                    'Test again'
                  )}
                </button>
                <span id="st-result">
                  {(S.test.phase === 'ok' || S.test.phase === 'nodelete') && (
                    <>
                      <span class="badge ok">Connected</span> <span class="help">{linkSample(d.baseUrl)}</span>
                    </>
                  )}
                  {failText && (
                    <span class="alert error" role="alert">
                      <Icon name="error" size={13} /> {failText}
                    </span>
                  )}
                </span>
                <span class="gap" />
                {m.setup[sel] && (
                  <button type="button" class="danger" id="st-remove" onClick={() => openDialog('removeAsk')}>
                    Remove
                  </button>
                )}
              </div>
              {S.test.phase === 'nodelete' && (
                <div class="note warn">This key can upload but not delete, so old captures can't be cleaned up.</div>
              )}
            </>
          )
        )}
        <p class="help lock">
          <Icon name="lock" size={13} /> Kinbolt uploads only to a bucket you own. Nothing goes to our servers.
        </p>
      </>
    );
  };

  const updatesPane = () => {
    const u = S.update;
    const [title, subtitle] = updateTitles(u, S.restarting);
    const canRun = !!u && u.state !== 'unavailable';
    const checkOn = S.autoCheck && canRun;
    const version = u?.current_version ?? '';
    return (
      <>
        <div class="panel update-card">
          <div class="update-head">
            <Icon name="mark" size={28} />
            <div>
              <div class="update-title" id="update-title">
                {title}
              </div>
              <div class="help">{subtitle}</div>
            </div>
            <span class="gap" />
            {updateButtons(u, S.restarting).map((b) => (
              <button type="button" onClick={() => updateAction(b.action)}>
                {b.label}
              </button>
            ))}
          </div>
          {u?.state === 'downloading' && (
            <div class="bar">
              <div style={`width:${percent(u.downloaded ?? 0, u.total)}%`} />
            </div>
          )}
          {u?.state === 'available' && (
            <ul class="notes">
              {(u.notes ?? []).map((n) => (
                <li>
                  <Icon name="check" size={12} /> {n}
                </li>
              ))}
            </ul>
          )}
        </div>
        <div class="panel">
          <Row label="Check for updates automatically">
            <Switch on={checkOn} disabled={!canRun} label="Check for updates automatically" onFlip={() => setAuto('check', !checkOn)} />
          </Row>
          <Row label="Install updates for me" help="They go in when you quit Kinbolt">
            <Switch
              on={S.autoInstall && checkOn}
              disabled={!canRun || !checkOn}
              label="Install updates for me"
              onFlip={() => setAuto('install', !(S.autoInstall && checkOn))}
            />
          </Row>
          <Row label="Version">
            {version.startsWith('0.') && <span class="tag">Early access</span>}
            <span>{version + (u?.build ? ` (${u.build})` : '')}</span>
          </Row>
        </div>
      </>
    );
  };

  const NAV: [Pane, string, string][] = [
    ['capture', 'Capture', 'crosshair'],
    ['images', 'Images', 'camera'],
    ['recording', 'Recording', 'record'],
    ['shortcuts', 'Shortcuts', 'keyboard'],
    ['storage', 'Storage', 'storage'],
    ['general', 'General', 'sliders'],
    ['updates', 'Updates', 'refresh'],
  ];
  const TITLES: Record<Pane, string> = {
    capture: 'Capture',
    images: 'Images',
    recording: 'Recording',
    shortcuts: 'Shortcuts',
    storage: 'Storage',
    general: 'General',
    updates: 'Updates',
  };

  const footer = () => {
    const unsaved = hasUnsavedEdits(S.storage);
    if (!unsaved && !S.foot && !S.saving) return null;
    const list = problems(S.storage);
    let left: ComponentChildren;
    if (S.foot?.kind === 'saved') left = <><Icon name="check" size={14} /> Saved</>;
    else if (S.foot?.kind === 'warn') left = <><Icon name="warning" size={14} /> {S.foot.text}</>;
    else if (S.foot?.kind === 'fail') left = <span role="alert"><Icon name="error" size={14} /> {S.foot.text}</span>;
    else if (S.showErr && list.length > 0) left = <span role="alert">{problemCountText(list)}</span>;
    else left = <><span class="dot" /> Unsaved changes</>;
    const quiet = S.foot?.kind === 'saved' || S.foot?.kind === 'warn';
    return (
      <div class={S.footLeaving ? 'footer leaving' : 'footer'} id="footer">
        <span class="foot-text" id="foot-text">
          {left}
        </span>
        <span class="foot-buttons">
          {S.foot?.kind === 'fail' && !unsaved && (
            <button
              type="button"
              disabled={S.saving}
              onClick={() => {
                set({ foot: null });
                void autoSave();
              }}
            >
              Try again
            </button>
          )}
          {unsaved && !quiet && (
            <>
              <button type="button" disabled={S.saving} onClick={doRevert}>
                Revert
              </button>
              <button type="button" class="primary" id="foot-save" disabled={S.saving} onClick={() => void explicitSave()}>
                {S.saving ? (
                  <>
                    <span class="spinner" /> Saving
                  </>
                ) : (
                  'Save'
                )}
              </button>
            </>
          )}
        </span>
      </div>
    );
  };

  const dialogs = () => {
    if (S.closeAsk) {
      return (
        <div class="scrim">
          <div class="dialog" role="dialog" aria-modal="true" aria-label="Save your changes?">
            <h3>Save your storage details?</h3>
            <p>Everything else is already saved. These details are saved once you press Save.</p>
            <div class="dialog-buttons">
              <button type="button" onClick={closeDialog}>
                Cancel
              </button>
              <button
                type="button"
                onClick={async () => {
                  closeDialog();
                  await flush();
                  await win.destroy();
                }}
              >
                Don't save
              </button>
              <button
                type="button"
                class="primary"
                onClick={async () => {
                  if (await explicitSave()) await win.destroy();
                }}
              >
                Save
              </button>
            </div>
          </div>
        </div>
      );
    }
    if (S.removeAsk && S.storage.sel !== 'local') {
      const name = PROVIDER_NAMES[S.storage.sel as Provider];
      return (
        <div class="scrim">
          <div class="dialog" role="dialog" aria-modal="true" aria-label="Remove this provider">
            <Icon name="trash" size={18} />
            <h3>{`Remove ${name} from this ${COMPUTER}?`}</h3>
            <p>
              Its keys are deleted here. Your bucket is not touched.
              {S.storage.inUse === S.storage.sel ? ' Uploads turn off.' : ''}
            </p>
            <div class="dialog-buttons">
              <button type="button" onClick={closeDialog}>
                Cancel
              </button>
              <button type="button" class="danger" onClick={() => void removeProvider()}>
                Remove
              </button>
            </div>
          </div>
        </div>
      );
    }
    return null;
  };

  const badge = (S0: State) => S0.pane !== 'updates' && (S0.update?.state === 'available' || S0.update?.state === 'ready');

  function draw() {
    if (!loaded) return;
    render(
      <div class="settings" data-app>
        <nav class="sidebar" aria-label="Settings">
          <span class="nav-indicator" aria-hidden="true" />
          {NAV.map(([pane, label, icon], i) => (
            <>
              {i === 5 && <hr />}
              <button
                type="button"
                class={S.pane === pane ? 'nav current' : 'nav'}
                data-pane={pane}
                aria-current={S.pane === pane ? 'page' : undefined}
                onClick={() => choosePane(pane)}
              >
                <Icon name={icon} size={15} color={S.pane === pane ? 'var(--tk-accent)' : undefined} />
                {label}
                {pane === 'updates' && badge(S) && <span class="pulse" />}
              </button>
            </>
          ))}
          <span class="gap" />
          <div class="links">
            <button type="button" class="link" onClick={() => runOrToast('report_open')}>
              Send feedback
            </button>
            <button type="button" class="link" onClick={() => openSite('/privacy', '/privacy')}>
              Privacy policy
            </button>
            <button type="button" class="link" data-tip="Open the folder with Kinbolt's log" onClick={() => runOrToast('reveal_log')}>
              Log file
            </button>
          </div>
        </nav>
        <main class="content" id="content">
          <h1>{TITLES[S.pane]}</h1>
          {S.pane === 'capture' && capturePane()}
          {S.pane === 'images' && imagesPane()}
          {S.pane === 'recording' && recordingPane()}
          {S.pane === 'shortcuts' && shortcutsPane()}
          {S.pane === 'storage' && storagePane()}
          {S.pane === 'general' && generalPane()}
          {S.pane === 'updates' && updatesPane()}
          <div class="foot-room" />
        </main>
        {footer()}
        {dialogs()}
        {S.toast && (
          <div class="toast" role="status">
            {S.toast}
          </div>
        )}
      </div>,
      mount,
    );
    afterDraw();
    const dirty = hasUnsavedEdits(S.storage);
    if (dirty !== lastDirty) {
      lastDirty = dirty;
      void invoke('settings_set_dirty', { dirty }).catch(() => undefined);
    }
  }

  function afterDraw() {
    const content = mount.querySelector<HTMLElement>('#content');
    if (S.pane !== drawnPane) {
      const first = drawnPane === null;
      drawnPane = S.pane;
      if (content) content.scrollTop = 0;
      moveIndicator(mount.querySelector<HTMLElement>('.nav-indicator'), mount.querySelector<HTMLElement>('.nav.current'), first);
    }
    const footer = mount.querySelector<HTMLElement>('#footer');
    const rising = footer !== null && !footShown;
    footShown = footer !== null;
    if (rising && content && touched?.isConnected && content.contains(touched)) {
      const box = touched.getBoundingClientRect();
      const area = content.getBoundingClientRect();
      const by = revealScroll(box, { top: area.top, visibleBottom: area.bottom - footer.offsetHeight });
      if (by > 0) content.scrollBy({ top: by, behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
    }
  }

  // The control nearest to what the user touched inside the scrolling area.
  const noteTouched = (e: Event) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target?.closest('#content')) return;
    touched = target.closest('input, select, textarea, button, [role="switch"], [role="radio"], .row') ?? target;
  };
  for (const type of ['pointerdown', 'click', 'keydown', 'input', 'change']) mount.addEventListener(type, noteTouched, true);

  // ------------------------------------------------------------------------------------------
  // Keys, events and boot.

  window.addEventListener(
    'keydown',
    (e) => {
      if (!loaded) return;
      if (S.listening) {
        recordKey(e);
        return;
      }
      if ((S.closeAsk || S.removeAsk) && e.key === 'Tab') {
        const buttons = [...mount.querySelectorAll<HTMLButtonElement>('.dialog button')];
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next = (at + (e.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
        buttons[next]?.focus();
        e.preventDefault();
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        if (S.closeAsk || S.removeAsk) closeDialog();
        else void requestClose();
        return;
      }
      if (isCloseShortcut(e, keyboard)) {
        e.preventDefault();
        void requestClose();
        return;
      }
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        void explicitSave();
      }
    },
    true,
  );
  window.addEventListener('keyup', (e) => {
    if (S?.listening) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  const initialPane = paneOf(page.query.get('pane')) ?? 'capture';

  const boot = async () => {
    void listen<UpdateView>('update-state', (e) => loaded && takeUpdate(e.payload)).catch(() => undefined);
    void listen<boolean>('help-improve-changed', (e) => {
      if (!loaded) return;
      const improve = e.payload === true;
      view = { ...view, settings: { ...view.settings, general: { ...view.settings.general, help_improve: improve } } };
      set({ form: { ...S.form, improve }, saved: { ...S.saved, improve } });
    }).catch(() => undefined);
    void win
      .listen<string>('show-pane', (e) => {
        const pane = paneOf(e.payload);
        if (loaded && pane) choosePane(pane);
      })
      .catch(() => undefined);
    void win
      .onCloseRequested((e) => {
        e.preventDefault();
        if (loaded) void requestClose();
        else void win.destroy();
      })
      .catch(() => undefined);
    void win
      .onFocusChanged(async (focused) => {
        if (!loaded) return;
        if (!focused) {
          stopRecording();
          return;
        }
        try {
          const mics = await invoke<Mics>('audio_inputs');
          if (JSON.stringify(mics) !== JSON.stringify(S.mics)) set({ mics });
        } catch {
          // Keep what is shown.
        }
      })
      .catch(() => undefined);

    try {
      const [v, mics, unavailable] = await Promise.all([
        invoke<SettingsViewAnswer>('settings_get'),
        invoke<Mics>('audio_inputs').catch(() => ({ supported: false, access: 'unknown', devices: [] })),
        readUnavailable(),
      ]);
      S = {
        pane: initialPane,
        storage: undefined as unknown as StorageModel,
        form: undefined as unknown as Form,
        saved: undefined as unknown as Form,
        sandboxed: false,
        clicksSupported: true,
        mics,
        unavailable,
        listening: null,
        clash: null,
        showErr: false,
        test: { phase: 'idle' },
        storeDone: null,
        removeAsk: false,
        saving: false,
        foot: null,
        footLeaving: false,
        closeAsk: false,
        update: undefined,
        restarting: false,
        autoCheck: true,
        autoInstall: false,
        toast: null,
        ...loadView(v),
      };
      loaded = true;
      draw();
      void askUpdateState();
    } catch (e) {
      void pageLog('startup failed: ' + ((e as Error)?.stack ?? String(e)));
    }
    await win.show().catch(() => undefined);
    await win.setFocus().catch(() => undefined);
  };
  void boot();
}
