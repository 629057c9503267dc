import { render } from 'preact';
import { invoke } from '../shared/ipc';
import { listen } from '../shared/event';
import { COPIED_MS } from '../shared/copied';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { TimeLeft, UploadWatcher, timeLeftText, type UploadView } from '../shared/videoUpload';
import {
  AUTO_DISMISS_MS,
  HOVER_RECHECK_MS,
  INITIAL,
  POLL_MS,
  changed,
  failureText,
  isCleanSave,
  keyAction,
  pollStep,
  restartAsks,
  restartsAutoDismiss,
  savedNotice,
  whenTimerFires,
  type Model,
  type RecordingStatus,
  type StopResult,
} from './bar';
import { ResultCard } from './ResultCard';
import { Confirm, Failure, LiveBar, Saving, type Actions } from './Views';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

const NOT_RECORDING = 'not recording';

export function start(page: PageStart): void {
  const log = (m: string) => void page.pageLog(m).catch(() => undefined);
  const finder = page.platform === 'windows' ? 'File Explorer' : 'Files';
  let model: Model = INITIAL;
  let session: number | null = null;
  let polling = false;
  let fitted: [number, number] | null = null;
  let upload: UploadView | null = null;
  let bytes = 0;
  let copied = false;
  let storageReady = true;
  let wasRunning = false;
  let dismissTimer: ReturnType<typeof setTimeout> | null = null;
  let copiedTimer: ReturnType<typeof setTimeout> | null = null;
  let pointerOver = false;
  let focusKeep = false;
  let focusDismiss = false;
  let keepButton: HTMLButtonElement | null = null;
  let dismissButton: HTMLButtonElement | null = null;
  const watcher = new UploadWatcher();
  const timeLeft = new TimeLeft();

  const set = (next: Model): void => {
    if (!changed(model, next)) return;
    model = next;
    draw();
  };

  const fit = (): void => {
    const bar = page.mount.querySelector<HTMLElement>('[data-bar]');
    if (!bar || session === null) return;
    const r = bar.getBoundingClientRect();
    const size: [number, number] = [Math.ceil(r.width), Math.ceil(r.height)];
    if (fitted && fitted[0] === size[0] && fitted[1] === size[1]) return;
    fitted = size;
    invoke('recorder_fit', { sessionId: session, width: r.width, height: r.height }).catch((e) => {
      fitted = null;
      log(`fit failed: ${String(e)}`);
    });
  };

  const cancelDismiss = (): void => {
    if (dismissTimer !== null) clearTimeout(dismissTimer);
    dismissTimer = null;
  };

  const dismiss = (): void => {
    if (session === null) return;
    invoke('recorder_dismiss_result', { sessionId: session })
      .then(() => poll())
      .catch(() => undefined);
  };

  const autoDismiss = (): void => {
    if (session === null) return;
    cancelDismiss();
    const noted = session;
    const look = (delay: number): void => {
      dismissTimer = setTimeout(() => {
        const what = whenTimerFires({
          sameSession: session === noted,
          phase: model.phase,
          upload: upload?.state ?? null,
          pointerOver,
        });
        if (what === 'look again') look(HOVER_RECHECK_MS);
        else if (what === 'dismiss') dismiss();
      }, delay);
    };
    look(AUTO_DISMISS_MS);
  };

  const storageCheck = (): void => {
    invoke<boolean>('storage_ready')
      .then((ready) => {
        if (ready === storageReady) return;
        storageReady = ready;
        draw();
      })
      .catch(() => undefined);
  };

  const uploadStatus = (s: UploadView): void => {
    if (model.phase !== 'result' || !watcher.mine(s)) return;
    if (s.state === 'uploading') timeLeft.note(Date.now(), s.sent ?? 0);
    else timeLeft.reset();
    if ((s.total ?? 0) > 0) bytes = s.total!;
    const before = upload?.state ?? null;
    upload = s.state === 'idle' ? null : s;
    cancelDismiss();
    if (restartsAutoDismiss(s.state, before, model.result !== null && isCleanSave(model.result))) autoDismiss();
    draw();
  };

  const resultArrives = (result: StopResult): void => {
    if (model.phase === 'result') return;
    model = { ...model, phase: 'result', result, asking: null };
    if (result.path) watcher.watch(result.path);
    const saved = failureText(result) === null;
    if (saved) {
      if (savedNotice(result) === null) autoDismiss();
      else focusDismiss = true;
      storageCheck();
      if (result.path) {
        const path = result.path;
        invoke<UploadView>('video_upload_state', { path })
          .then((s) => {
            if (!watcher.answered(path, s)) return;
            if ((s.total ?? 0) > 0) bytes = s.total!;
            if (s.state === 'idle') draw();
            else uploadStatus(s);
          })
          .catch(() => undefined);
      }
    } else {
      focusDismiss = true;
    }
    draw();
  };

  const poll = (): Promise<void> => {
    if (polling) return Promise.resolve();
    polling = true;
    return invoke<RecordingStatus>('recording_status')
      .then((s) => {
        const fresh = s.sessionId !== session;
        if (fresh) {
          session = s.sessionId;
          cancelDismiss();
          fitted = null;
          upload = null;
          watcher.file = null;
          watcher.known = null;
          bytes = 0;
          copied = false;
          timeLeft.reset();
          model = INITIAL;
          draw();
        }
        const step = pollStep(model, s);
        if (step.kind === 'stop') {
          stop();
          return;
        }
        if (step.kind === 'model') set(step.model);
        else if (step.kind === 'result') resultArrives(step.result);
        else void page.win.hide().catch(() => undefined);
        if (fresh && s.phase !== 'idle') {
          fit();
          void page.win.show().catch(() => undefined);
        }
      })
      .catch(() => undefined)
      .finally(() => {
        polling = false;
      });
  };

  const afterward = (what: string) => (e: unknown) => {
    if (String(e) !== NOT_RECORDING) log(`${what} failed: ${String(e)}`);
  };

  const stop = (): void => {
    if (model.phase !== 'active') return;
    set({ ...model, phase: 'stopping', asking: null });
    invoke('stop_recording')
      .catch(afterward('stop'))
      .finally(() => void poll());
  };

  const togglePause = (): void => {
    if (model.phase !== 'active') return;
    const noted = session;
    invoke<boolean>('toggle_recording_pause')
      .then((paused) => {
        if (session === noted && model.phase === 'active') set({ ...model, paused });
      })
      .catch((e) => log(`pause failed: ${String(e)}`));
  };

  const ask = (kind: 'discard' | 'restart'): void => {
    if (model.phase !== 'active' || model.asking) return;
    wasRunning = !model.paused;
    focusKeep = true;
    set({ ...model, asking: kind });
    if (wasRunning) togglePause();
  };

  const keep = (): void => {
    if (!model.asking) return;
    set({ ...model, asking: null });
    if (wasRunning && model.paused) togglePause();
  };

  const throwAway = (kind: 'discard' | 'restart'): void => {
    if (model.phase !== 'active') return;
    set({ ...model, asking: null, phase: 'stopping' });
    invoke(kind === 'restart' ? 'restart_recording' : 'discard_recording')
      .catch(afterward(kind))
      .finally(() => void poll());
  };

  const run = (command: string, args: Record<string, unknown> | undefined, what: string): void => {
    invoke(command, args).catch((e) => log(`${what} failed: ${String(e)}`));
  };

  const path = (): string | null => model.result?.path ?? null;

  const act: Actions = {
    togglePause,
    stop,
    ask,
    restart: () => (restartAsks(model.elapsed) ? ask('restart') : throwAway('restart')),
    keep,
    throwAway,
    reveal: () => path() && run('history_reveal', { path: path() }, 'reveal recording'),
    openLog: () => run('reveal_log', undefined, 'open log'),
    dismiss,
    play: () => {
      if (path()) run('player_open', { path: path() }, 'open the player');
      dismiss();
    },
    upload: () => {
      const p = path();
      if (!p) return;
      cancelDismiss();
      invoke<UploadView>('video_upload', { path: p })
        .then((s) => {
          if (watcher.answered(p, s)) uploadStatus(s);
        })
        .catch((e) => {
          if (String(e) === 'no_storage') {
            storageReady = false;
            draw();
            run('open_settings', { pane: 'storage' }, 'open Settings');
          } else {
            log(`upload failed to start: ${String(e)}`);
          }
        });
    },
    setUpLinks: () => {
      cancelDismiss();
      run('open_settings', { pane: 'storage' }, 'open Settings');
    },
    cancelUpload: () => path() && run('video_upload_cancel', { path: path() }, 'cancel the upload'),
    copyLink: () => {
      const p = path();
      if (!p) return;
      if (!upload?.link) {
        run('open_settings', { pane: 'storage' }, 'open Settings');
        return;
      }
      invoke('history_copy_link', { path: p })
        .then(() => {
          if (copiedTimer !== null) clearTimeout(copiedTimer);
          copied = true;
          draw();
          copiedTimer = setTimeout(() => {
            copied = false;
            draw();
          }, COPIED_MS);
        })
        .catch((e) => log(`copy link failed: ${String(e)}`));
    },
  };

  function view() {
    const keepRef = (el: HTMLButtonElement | null) => (keepButton = el);
    const dismissRef = (el: HTMLButtonElement | null) => (dismissButton = el);
    if (model.phase === 'result' && model.result) {
      const failure = failureText(model.result);
      if (failure !== null) {
        return <Failure text={failure} hasPath={!!model.result.path} act={act} dismissRef={dismissRef} finder={finder} />;
      }
      const state = {
        path: model.result.path ?? '',
        elapsed: model.elapsed,
        notice: savedNotice(model.result),
        upload,
        bytes,
        storageReady,
        copied,
        timeLeft: upload?.state === 'uploading' ? timeLeftText(timeLeft.seconds(upload.total ?? 0)) : '',
        finder,
      };
      return <ResultCard s={state} act={act} dismissRef={dismissRef} />;
    }
    if (model.phase === 'stopping') return <Saving model={model} />;
    if (model.asking) return <Confirm model={model} act={act} keepRef={keepRef} />;
    return <LiveBar model={model} act={act} />;
  }

  function draw(): void {
    render(view(), page.mount);
    if (focusKeep && keepButton) {
      focusKeep = false;
      keepButton.focus();
    }
    if (focusDismiss && dismissButton) {
      focusDismiss = false;
      dismissButton.focus();
    }
    fit();
  }

  try {
    document.addEventListener('pointerenter', () => {
      pointerOver = true;
      if (!storageReady && model.phase === 'result') storageCheck();
    });
    document.documentElement.addEventListener('pointerenter', () => (pointerOver = true));
    document.documentElement.addEventListener('pointerleave', () => (pointerOver = false));
    document.addEventListener('keydown', (e) => {
      const action = keyAction(e, model);
      if (!action) return;
      e.preventDefault();
      if (action === 'keep') keep();
      else if (action === 'dismiss') dismiss();
      else if (action === 'stop') stop();
      else togglePause();
    });
    Promise.all([
      page.win.listen('recording-started', () => void poll()),
      page.win.listen('recording-stopping', () => void poll()),
      page.win.listen('recording-stop-result', () => void poll()),
      listen<UploadView>('video-upload', (e) => uploadStatus(e.payload)),
    ]).catch((e) => log(`recorder event listener failed; polling remains active: ${String(e)}`));
    setInterval(() => void poll(), POLL_MS);
    void poll().then(() => page.win.show().catch(() => undefined));
  } catch (e) {
    log(`recorder HUD failed to start: ${String(e)}`);
    void page.win.show().catch(() => undefined);
  }
}
