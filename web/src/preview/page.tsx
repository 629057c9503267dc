// The post-capture card: loads the current capture, shows what became of it, offers the next
// steps and closes itself after its countdown when nothing needs the user. What it shows and when
// it may close come from the shared card logic; this is the flow of loads, timers and actions.
import { render } from 'preact';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { invoke, invokeBytes } from '../shared/ipc';
import { listen } from '../shared/event';
import { prefersReducedMotion } from '../shared/motion';
import {
  AskGuard,
  CLOSE_AFTER_FADE_MS,
  COUNTDOWN_MS,
  DRAG_THRESHOLD_PX,
  FLASH_MS,
  SHOW_AFTER_MS,
  ShareCounter,
  UploadTracker,
  anchorOf,
  applyUpload,
  clearProblems,
  fit,
  initialModel,
  loadWithRetries,
  mayCountDown,
  present,
  shareFailureReason,
  type Anchor,
  type CardModel,
  type PreviewInfo,
  type UploadOutcome,
} from '../shared/card';
import { CardView, type CardActions } from './view';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

interface UploadStatus {
  state: string;
  url?: string | null;
  copied?: boolean;
  error?: string | null;
}

const NO_CAPTURE = 'no capture to preview';
const THUMB_FRAME_HEIGHT = 150;

const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : JSON.stringify(e));

export function start(page: PageStart): void {
  const { mount, pageLog } = page;
  const log = (message: string) => void pageLog(message).catch(() => undefined);

  let model: CardModel = initialModel();
  let loadNo = 0;
  // When the page last heard of a new capture (ms since the epoch); logged once the card shows.
  let heardAt: number | null = null;
  let info: PreviewInfo | null = null;
  let thumb: ImageData | null = null;
  let thumbDrawnFor = -1;
  let tracker = new UploadTracker();
  let coreUpload = false;
  let leaving = false;
  let dragging = false;
  let pressAt: { x: number; y: number } | null = null;
  let sharing = false;
  const shares = new ShareCounter();
  const question = new AskGuard();
  let countdown: Animation | null = null;
  let flashTimer: number | undefined;
  let hovered = false;
  const canvas = { el: null as HTMLCanvasElement | null };
  const bar = { el: null as HTMLElement | null };

  const set = (next: CardModel) => {
    model = next;
    draw();
  };

  // ---------------------------------------------------------------- countdown
  const cancelCountdown = () => {
    countdown?.cancel();
    countdown = null;
    if (model.armed) set({ ...model, armed: false });
  };

  const arm = () => {
    if (leaving || tracker.isBusy() || !mayCountDown(model)) return;
    countdown?.cancel();
    countdown = null;
    set({ ...model, armed: true });
    const strip = bar.el;
    if (!strip) return;
    const animation = strip.animate([{ transform: 'scaleX(1)' }, { transform: 'scaleX(0)' }], {
      duration: COUNTDOWN_MS,
      easing: prefersReducedMotion() ? 'steps(7, end)' : 'linear',
      fill: 'forwards',
    });
    countdown = animation;
    if (hovered) animation.pause();
    animation.onfinish = () => {
      if (countdown === animation) close();
    };
  };

  const flash = (key: 'linkCopied' | 'textCopied') => {
    window.clearTimeout(flashTimer);
    set({ ...model, [key]: true });
    flashTimer = window.setTimeout(() => set({ ...model, [key]: false }), FLASH_MS);
  };

  // ---------------------------------------------------------------- loading
  const load = async (first: boolean) => {
    const mine = ++loadNo;
    countdown?.cancel();
    countdown = null;
    window.clearTimeout(flashTimer);
    info = null;
    thumb = null;
    thumbDrawnFor = -1;
    pressAt = null;
    tracker = new UploadTracker();
    coreUpload = false;
    leaving = false;
    dragging = false;
    set(initialModel());
    // A load that takes a while shows the card loading. The first load, of a page made before any
    // capture, may find none: its card shows loading only once a capture has been found, else an
    // empty card would stand on the screen, over whatever the user points at.
    let showTimer: number | undefined;
    const showSoon = () => {
      showTimer ??= window.setTimeout(() => {
        if (mine === loadNo) void invoke('hud_show').catch(() => undefined);
      }, SHOW_AFTER_MS);
    };
    if (!first) showSoon();
    try {
      const got = await loadWithRetries(
        async () => {
          const found = await invoke<PreviewInfo>('preview_info');
          showSoon();
          return found;
        },
        (id) => invokeBytes('preview_pixels', { captureId: id }),
      );
      window.clearTimeout(showTimer);
      if (mine !== loadNo) return;
      const bytes = new Uint8ClampedArray(got.buffer);
      thumb = got.info.width > 0 && got.info.height > 0 ? new ImageData(bytes, got.info.width, got.info.height) : null;
      info = got.info;
      set({ ...model, info, load: 'ready' });
      void invoke<UploadStatus | null>('upload_status', { captureId: got.info.capture_id })
        .then((status) => {
          if (status && mine === loadNo) applyStatus(status);
        })
        .catch(() => undefined);
      await invoke('hud_show').catch((e) => log(`show failed: ${errorText(e)}`));
      if (heardAt !== null) log(`heard the capture at ${heardAt}`);
      heardAt = null;
      if (mine === loadNo) arm();
    } catch (e) {
      window.clearTimeout(showTimer);
      if (mine !== loadNo) return;
      // The window is made before the first capture: with nothing to show it waits, hidden.
      if (first && e === NO_CAPTURE) return;
      if (first) {
        log(`startup failed: ${errorText(e)}`);
        void invoke('dismiss_preview', {}).catch(() => undefined);
        return;
      }
      set({ ...model, load: 'failed' });
      void invoke('hud_show').catch(() => undefined);
      log(`load failed: ${errorText(e)}`);
    }
  };

  // ---------------------------------------------------------------- closing
  const close = () => {
    if (leaving || model.load === 'loading') return;
    if (tracker.isBusy()) {
      set({ ...model, closing: true });
      return;
    }
    leaving = true;
    cancelCountdown();
    void invoke('hud_fade_out').catch(() => undefined);
    const mine = loadNo;
    const id = info?.capture_id;
    window.setTimeout(() => {
      if (mine !== loadNo) return;
      void invoke('dismiss_preview', id === undefined ? {} : { captureId: id }).catch((e) =>
        log(`dismiss failed: ${errorText(e)}`),
      );
    }, CLOSE_AFTER_FADE_MS);
  };

  // ---------------------------------------------------------------- uploads
  const applyOutcome = (outcome: UploadOutcome) => {
    const { model: next, instruction } = applyUpload(model, outcome);
    set(next);
    if (instruction === 'close') close();
    else if (instruction === 'hold') cancelCountdown();
    else arm();
    if (outcome.kind === 'uploaded' && outcome.result.fresh && outcome.result.copied && outcome.result.url) {
      flash('linkCopied');
    }
  };

  const applyStatus = (status: UploadStatus) => {
    if (status.state === 'uploading') {
      if (!tracker.begin()) return;
      coreUpload = true;
      cancelCountdown();
      set({ ...model, upload: 'uploading', result: null, askedLink: false });
      return;
    }
    if (tracker.isBusy() && !coreUpload) return;
    coreUpload = false;
    if (!tracker.isBusy()) tracker.begin();
    if (status.state === 'uploaded') {
      const { current } = tracker.succeeded();
      applyOutcome({
        kind: 'uploaded',
        result: { url: status.url ?? null, copied: status.copied ?? false, fresh: current },
      });
    } else {
      tracker.failed();
      applyOutcome({ kind: 'failed' });
      log(`upload failed: ${status.error ?? 'the automatic upload failed'}`);
    }
  };

  const getLink = async () => {
    if (!info || model.load !== 'ready' || tracker.isBusy()) return;
    const mine = loadNo;
    if (!info.can_upload) {
      const ready = await question.ask(
        () => invoke<boolean>('storage_ready'),
        () => mine === loadNo && info !== null && !leaving && !tracker.isBusy(),
      );
      if (ready === null) return;
      if (!ready) {
        set({ ...clearProblems(model), askedLink: true });
        cancelCountdown();
        return;
      }
      info = { ...info, can_upload: true };
      set({ ...model, info, askedLink: false });
    }
    if (model.upload === 'uploaded' && model.result?.fresh && model.result.url) {
      try {
        await invoke('copy_link', { captureId: info.capture_id });
        if (mine === loadNo) flash('linkCopied');
      } catch (e) {
        if (mine === loadNo) set({ ...model, problem: 'Couldn’t copy the link', problemWhy: errorText(e) });
        log(`copy link failed: ${errorText(e)}`);
      }
      return;
    }
    if (!tracker.begin()) return;
    coreUpload = false;
    cancelCountdown();
    set({ ...clearProblems(model), upload: 'uploading' });
    try {
      const r = await invoke<{ url: string | null; copied: boolean }>('upload_capture', { captureId: info.capture_id });
      if (mine !== loadNo) return;
      const { current } = tracker.succeeded();
      applyOutcome({ kind: 'uploaded', result: { url: r?.url ?? null, copied: r?.copied ?? false, fresh: current } });
    } catch (e) {
      if (mine !== loadNo) return;
      tracker.failed();
      applyOutcome({ kind: 'failed' });
      log(`upload failed: ${errorText(e)}`);
    }
  };

  // ---------------------------------------------------------------- sharing
  const endSharing = () => {
    set({ ...model, shareOpen: false });
    arm();
  };

  const share = async (at: Anchor | null) => {
    if (!info || sharing) return;
    const mine = loadNo;
    sharing = true;
    shares.pressed();
    cancelCountdown();
    set({ ...clearProblems(model), shareOpen: true });
    try {
      const n = await invoke<number>('share_capture', { captureId: info.capture_id, at });
      if (mine === loadNo && shares.numbered(Number(n))) endSharing();
    } catch (e) {
      if (mine === loadNo) set({ ...model, shareOpen: false, shareWhy: shareFailureReason(errorText(e)) ?? '' });
    } finally {
      sharing = false;
    }
  };

  // ---------------------------------------------------------------- actions
  const failWith = (problem: string, e: unknown) => set({ ...model, problem, problemWhy: errorText(e) });

  const actions: CardActions = {
    edit: async () => {
      if (dragging || !info || tracker.isBusy() || question.isAsking()) return;
      set(clearProblems(model));
      try {
        await invoke('edit_capture');
      } catch (e) {
        cancelCountdown();
        set({ ...model, editWhy: errorText(e) });
        log(`edit failed: ${errorText(e)}`);
      }
    },
    link: () => void getLink(),
    share: (el) => void share(anchorOf(el)),
    pin: async () => {
      if (!info) return;
      const mine = loadNo;
      set(clearProblems(model));
      try {
        await invoke('pin_capture', { captureId: info.capture_id });
      } catch (e) {
        log(`pin failed: ${errorText(e)}`);
        if (mine === loadNo) failWith('Couldn’t pin this capture', e);
      }
    },
    reveal: async () => {
      if (!info || tracker.isBusy()) return;
      set(clearProblems(model));
      const hasFile = info.path !== null;
      try {
        await invoke(hasFile ? 'reveal_capture' : 'reveal_log');
      } catch (e) {
        failWith(hasFile ? 'Couldn’t show the file' : 'Couldn’t open the log', e);
      }
    },
    openLog: async () => {
      set(clearProblems(model));
      try {
        await invoke('reveal_log');
      } catch (e) {
        failWith('Couldn’t open the log', e);
      }
    },
    copyText: async () => {
      if (!info) return;
      set(clearProblems(model));
      try {
        await invoke('copy_text_again', { captureId: info.capture_id });
        flash('textCopied');
      } catch (e) {
        failWith('Couldn’t copy the text', e);
        log(`copy text failed: ${errorText(e)}`);
      }
    },
    textAgain: async () => {
      if (leaving) return;
      leaving = true;
      cancelCountdown();
      try {
        await invoke('capture_text_again');
      } catch (e) {
        log(`capture text again failed: ${errorText(e)}`);
      }
    },
    settings: async () => {
      set(clearProblems(model));
      try {
        await invoke('open_settings', { pane: 'storage' });
        close();
      } catch (e) {
        failWith('Couldn’t open Settings', e);
        log(`open settings failed: ${errorText(e)}`);
      }
    },
    close: () => close(),
    thumbDown: (e) => {
      if (e.button === 0 && info?.path) pressAt = { x: e.clientX, y: e.clientY };
    },
    canvasRef: (el) => {
      canvas.el = el;
      drawThumb();
    },
    barRef: (el) => {
      bar.el = el;
    },
  };

  // ---------------------------------------------------------------- drawing
  const drawThumb = () => {
    const el = canvas.el;
    if (!el || !thumb) return;
    if (thumbDrawnFor !== loadNo) {
      el.width = thumb.width;
      el.height = thumb.height;
      el.getContext('2d')?.putImageData(thumb, 0, 0);
      thumbDrawnFor = loadNo;
    }
    const ratio = window.devicePixelRatio || 1;
    const box = el.parentElement?.getBoundingClientRect();
    const f = fit(thumb.width / ratio, thumb.height / ratio, box?.width ?? 0, box?.height ?? THUMB_FRAME_HEIGHT);
    Object.assign(el.style, { left: `${f.x}px`, top: `${f.y}px`, width: `${f.width}px`, height: `${f.height}px` });
  };

  const draw = () => {
    render(<CardView p={present(model)} m={model} actions={actions} />, mount);
    drawThumb();
  };

  // ---------------------------------------------------------------- input and events
  window.addEventListener('pointerup', () => (pressAt = null));
  window.addEventListener('pointermove', (e) => {
    if (!pressAt || dragging || !info) return;
    if (Math.hypot(e.clientX - pressAt.x, e.clientY - pressAt.y) < DRAG_THRESHOLD_PX) return;
    pressAt = null;
    dragging = true;
    cancelCountdown();
    invoke('drag_capture', { captureId: info.capture_id }).catch((err) => {
      dragging = false;
      failWith('Couldn’t drag this capture', err);
      log(`drag failed: ${errorText(err)}`);
    });
  });
  document.documentElement.addEventListener('pointerenter', () => {
    hovered = true;
    countdown?.pause();
  });
  document.documentElement.addEventListener('pointerleave', () => {
    hovered = false;
    if (countdown && countdown.playState === 'paused') countdown.play();
  });
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  window.addEventListener('resize', () => drawThumb());

  // Bound to this window: the editor's reloads are not for the card, which stays hidden between
  // captures and would show itself for them.
  void listen(
    'capture-changed',
    () => {
      heardAt = Date.now();
      void load(false).catch((e) => log(`reload failed: ${errorText(e)}`));
    },
    'preview',
  );
  void listen<number>('text-read', async (event) => {
    const id = Number(event.payload);
    if (!info || info.capture_id !== id || model.load !== 'ready') {
      void load(false);
      return;
    }
    const mine = loadNo;
    try {
      const fresh = await invoke<PreviewInfo>('preview_info');
      if (mine !== loadNo || fresh.capture_id !== id) return void load(false);
      info = fresh;
      set({ ...model, info });
      arm();
    } catch {
      void load(false);
    }
  });
  void listen<number>('drag-ended', (event) => {
    dragging = false;
    if (info && Number(event.payload) === info.capture_id) arm();
  });
  void listen<{ share: number; capture_id: number }>('share-ended', (event) => {
    if (!info || event.payload.capture_id !== info.capture_id) return;
    if (shares.ended(event.payload.share)) endSharing();
  });
  void listen<number>('upload-status', async (event) => {
    if (!info || Number(event.payload) !== info.capture_id) return;
    const mine = loadNo;
    try {
      const status = await invoke<UploadStatus | null>('upload_status', { captureId: info.capture_id });
      if (status && mine === loadNo) applyStatus(status);
    } catch {
      // The next status event asks again.
    }
  });

  draw();
  void load(true);
}
