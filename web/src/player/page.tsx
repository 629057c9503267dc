// The player page: watches a saved recording and works on it (trim, GIF, upload, trash). One
// state object, re-rendered whole after every change; the video element lives outside the
// rendered tree and is placed in the stage.
import { render } from 'preact';
import type { Platform } from '../shared/platform';
import { isTextField } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { invoke } from '../shared/ipc';
import { listen } from '../shared/event';
import { watchRelease } from '../shared/released';
import { COPIED_MS, LINK_COPIED_TO_CLIPBOARD } from '../shared/copied';
import { UploadWatcher, samePath, type UploadView } from '../shared/videoUpload';
import {
  ERROR_TOAST_MS,
  FRAME_S,
  JUMP_S,
  SAVING_AFTER_MS,
  SEEK_S,
  TOAST_MS,
  cleanError,
  defaultGifWidth,
  gifTooLong,
  gifWidthAllowed,
  mediaErrorReason,
  moveEnd,
  moveStart,
  nextSpeed,
  playingKey,
  rangeChanged,
  restartsRange,
} from './logic';
import { View, type Actions } from './view';
import type { GifMade, GifPlan, GifState, PlayerFile, State, Trimmed, TrimState } from './state';
import { initialState } from './state';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

export function start(page: PageStart): void {
  const { win, mount, pageLog } = page;
  const video = document.createElement('video');
  video.preload = 'auto';
  video.playsInline = true;
  const release = watchRelease(window);
  const watcher = new UploadWatcher();
  let s: State = { ...initialState(), winW: window.innerWidth || 960, winH: window.innerHeight || 640 };
  let closing = false;
  let replacing = false;
  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  let savingTimer: ReturnType<typeof setTimeout> | undefined;
  let planRequest = 0;
  let watchingRange = false;
  let shownSecond = -1;

  const log = (line: string) => {
    void pageLog(line).catch(() => undefined);
  };

  function set(patch: Partial<State>): void {
    s = { ...s, ...patch };
    draw();
  }

  function toast(text: string, ms = TOAST_MS): void {
    clearTimeout(toastTimer);
    set({ toast: text, problem: null });
    toastTimer = setTimeout(() => set({ toast: null }), ms);
  }

  function problem(text: string, ms: number | null = ERROR_TOAST_MS): void {
    clearTimeout(toastTimer);
    set({ problem: text, toast: null });
    if (ms !== null) toastTimer = setTimeout(() => set({ problem: null }), ms);
  }

  function failed(text: string, error: unknown): void {
    problem(text);
    log(`${text} ${String(error)}`);
  }

  // ------------------------------------------------------------------ the file
  async function sourceOf(file: PlayerFile): Promise<string> {
    if (file.src) return file.src;
    try {
      const shown = await invoke<PlayerFile | null>('player_file');
      if (shown && samePath(shown.path, file.path) && shown.src) return shown.src;
    } catch {
      // the video then reports that it cannot load
    }
    return '';
  }

  async function load(file: PlayerFile | Trimmed | null): Promise<void> {
    if (!file) return;
    closing = false;
    replacing = false;
    video.pause();
    clearTimeout(savingTimer);
    const kept = { muted: s.muted, rate: s.rate, winW: s.winW, winH: s.winH };
    s = { ...initialState(), ...kept, file: { path: file.path, name: file.name, bytes: file.bytes, folder: file.folder } };
    shownSecond = -1;
    watcher.watch(file.path);
    const src = await sourceOf(file as PlayerFile);
    if (s.file?.path !== file.path) return;
    video.src = src;
    video.playbackRate = s.rate;
    video.muted = s.muted;
    draw();
    try {
      const status = await invoke<UploadView>('video_upload_state', { path: file.path });
      if (watcher.answered(file.path, status)) applyUpload(status);
    } catch {
      // no upload state: nothing to show
    }
  }

  function releaseVideo(): void {
    video.pause();
    video.removeAttribute('src');
    video.load();
  }

  // ------------------------------------------------------------------ video element
  video.addEventListener('loadedmetadata', () => {
    const tracks = (video as HTMLVideoElement & { audioTracks?: { length: number; [i: number]: { enabled: boolean } } })
      .audioTracks;
    if (tracks && tracks.length > 1) for (let i = 0; i < tracks.length; i++) tracks[i].enabled = true;
    const duration = Number.isFinite(video.duration) ? video.duration : 0;
    set({ duration, width: video.videoWidth, height: video.videoHeight, time: 0 });
  });
  video.addEventListener('play', () => {
    set({ playing: true });
    if (s.trim) watchRange();
  });
  video.addEventListener('pause', () => set({ playing: false }));
  video.addEventListener('ended', () => set({ playing: false }));
  video.addEventListener('timeupdate', () => {
    if (rangeEnded()) return;
    const time = video.currentTime;
    const second = Math.floor(time);
    if (s.trim || second !== shownSecond) {
      shownSecond = second;
      set({ time });
    } else {
      s = { ...s, time };
      moveLiveBars();
    }
  });
  video.addEventListener('error', () => {
    if (closing || replacing || !s.file) return;
    const error = video.error;
    log(`the video did not load: ${mediaErrorReason(error?.code, error?.message)}`);
    set({ broken: true, playing: false });
    void (async () => {
      let there = true;
      try {
        there = await invoke<boolean>('player_there');
      } catch {
        there = true;
      }
      problem(
        there
          ? 'Couldn’t play this recording. It is still in your captures folder.'
          : 'This recording is no longer in your captures folder.',
        8000,
      );
    })();
  });

  function rangeEnded(): boolean {
    if (!s.trim || video.paused) return false;
    if (video.currentTime >= s.trim.end) {
      video.pause();
      video.currentTime = s.trim.end;
      set({ time: s.trim.end, playing: false });
      return true;
    }
    return false;
  }

  function watchRange(): void {
    if (watchingRange) return;
    watchingRange = true;
    const tick = () => {
      if (!s.trim || video.paused) {
        watchingRange = false;
        return;
      }
      rangeEnded();
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }

  function moveLiveBars(): void {
    const pct = s.duration > 0 ? ((s.time / s.duration) * 100).toFixed(2) + '%' : '0%';
    for (const el of mount.querySelectorAll<HTMLElement>('[data-live="position"]')) el.style.width = pct;
    for (const el of mount.querySelectorAll<HTMLElement>('[data-live="thumb"]')) el.style.left = pct;
    for (const el of mount.querySelectorAll<HTMLElement>('[data-live="head"]')) el.style.left = pct;
  }

  // ------------------------------------------------------------------ playing
  function toggle(): void {
    if (!s.file) return;
    if (!video.paused) {
      video.pause();
      return;
    }
    if (s.trim && restartsRange(s.trim, video.currentTime)) seek(s.trim.start);
    video.play().catch((error) => failed('Couldn’t play this recording.', error));
  }

  function seek(t: number): void {
    if (!(s.duration > 0)) return;
    const time = Math.max(0, Math.min(t, s.duration));
    video.currentTime = time;
    set({ time });
  }

  function mute(): void {
    video.muted = !video.muted;
    set({ muted: video.muted });
  }

  function speed(): void {
    const rate = nextSpeed(s.rate);
    video.playbackRate = rate;
    set({ rate });
  }

  function step(frames: number): void {
    video.pause();
    seek(video.currentTime + frames * FRAME_S);
  }

  // ------------------------------------------------------------------ upload
  const uploading = () => s.upload?.state === 'uploading';
  const hasLink = () => s.upload?.state === 'done' && !!s.upload.link;

  function applyUpload(status: UploadView): void {
    if (!s.file || !watcher.mine(status)) return;
    const before = s.upload?.state;
    if (status.state === 'uploading' && s.trim?.phase === 'choose') s = { ...s, trim: null };
    set({ upload: status.state === 'idle' ? null : status, noStore: false });
    if (before !== 'uploading') return;
    if (status.state === 'done') {
      if (status.link && status.copied) {
        toast(LINK_COPIED_TO_CLIPBOARD);
        showCopied();
      } else {
        toast(status.link ? 'Uploaded.' : 'Uploaded, but there’s no link to copy.');
      }
    } else if (status.state === 'idle') {
      toast('Upload cancelled. Nothing was kept online.');
    }
  }

  function showCopied(): void {
    clearTimeout(copiedTimer);
    set({ copied: true });
    copiedTimer = setTimeout(() => set({ copied: false }), COPIED_MS);
  }

  async function upload(): Promise<void> {
    if (!s.file) return;
    const path = s.file.path;
    try {
      const status = await invoke<UploadView>('video_upload', { path });
      if (watcher.answered(path, status)) applyUpload(status);
    } catch (error) {
      if (error === 'no_storage') {
        set({ noStore: true });
      } else {
        failed('Couldn’t start the upload. Try again in a moment.', error);
      }
    }
  }

  async function cancelUpload(): Promise<void> {
    if (!s.file) return;
    try {
      await invoke('video_upload_cancel', { path: s.file.path });
    } catch (error) {
      failed('Couldn’t cancel the upload. Try again.', error);
    }
  }

  async function openStorage(): Promise<void> {
    set({ noStore: false });
    try {
      await invoke('open_settings', { pane: 'storage' });
    } catch (error) {
      failed('Couldn’t open Settings.', error);
    }
  }

  async function copyLink(): Promise<void> {
    if (!s.file) return;
    if (!s.upload?.link) return openStorage();
    try {
      await invoke('history_copy_link', { path: s.file.path });
      showCopied();
      toast(LINK_COPIED_TO_CLIPBOARD, 1800);
    } catch (error) {
      failed('Couldn’t copy the link. Try again.', error);
    }
  }

  async function reveal(path: string): Promise<void> {
    try {
      await invoke('history_reveal', { path });
    } catch (error) {
      failed('Couldn’t show it in Files.', error);
    }
  }

  // ------------------------------------------------------------------ trash and closing
  async function trash(): Promise<void> {
    if (!s.file || uploading()) return;
    const path = s.file.path;
    closing = true; // the unloaded video's events stay silent
    releaseVideo();
    try {
      await invoke('player_trash', { path });
      await win.destroy();
    } catch (error) {
      closing = false;
      set({ broken: true });
      failed('Couldn’t move it to the Trash. It is still in your captures folder.', error);
    }
  }

  async function gone(): Promise<void> {
    if (closing) return;
    closing = true;
    releaseVideo();
    await release.released(15000);
    if (closing) await win.destroy();
  }

  const making = () => s.gif?.phase === 'making';
  const trimming = () => s.trim?.phase === 'working' || s.trim?.phase === 'saving';

  async function requestClose(): Promise<void> {
    if (!closing && (making() || trimming())) {
      log('the close waits: a trim or a GIF is being made');
      problem(
        making() ? 'Still making the GIF. Wait for it, or press Cancel.' : 'Still trimming the video. Wait for it, or press Cancel.',
        4000,
      );
      return;
    }
    await release.released(15000);
    if (!closing && (making() || trimming())) return requestClose();
    await win.destroy();
  }

  // ------------------------------------------------------------------ trim
  const playable = () => !!s.file && !s.broken && s.duration > 0;

  function openTrim(): void {
    if (!playable() || s.trim || s.gif || uploading()) return;
    set({ trim: { start: 0, end: s.duration, active: null, phase: 'choose', pct: 0, error: null, replace: false } });
    if (!video.paused) watchRange();
  }

  function moveHandle(which: 'start' | 'end', t: number): void {
    if (!s.trim || s.trim.phase !== 'choose') return;
    const range = which === 'start' ? moveStart(s.trim, t) : moveEnd(s.trim, s.duration, t);
    video.pause();
    const at = which === 'start' ? range.start : range.end;
    video.currentTime = at;
    set({ trim: { ...s.trim, ...range }, time: at });
  }

  function setTrim(patch: Partial<TrimState>): void {
    if (s.trim) set({ trim: { ...s.trim, ...patch } });
  }

  async function saveTrim(replace: boolean): Promise<void> {
    const t = s.trim;
    if (!t || !s.file || t.phase !== 'choose' || !rangeChanged(t, s.duration)) return;
    if (replace && hasLink()) return;
    const source = s.file.path;
    video.pause();
    if (replace) replacing = true;
    setTrim({ phase: 'working', replace, pct: 0, error: null });
    clearTimeout(savingTimer);
    savingTimer = setTimeout(() => {
      if (s.trim?.phase === 'working') setTrim({ phase: 'saving' });
    }, SAVING_AFTER_MS);
    try {
      const made = await invoke<Trimmed>('video_trim', { path: source, start: t.start, end: t.end, replace });
      clearTimeout(savingTimer);
      const shown = s.file?.path;
      if (samePath(shown, source)) {
        await load(made);
        s = { ...s, trimmedLinked: made.linked };
        toast(made.replaced ? 'Trimmed. The original is in the Trash.' : 'Saved the trimmed video next to the original');
      } else if (!samePath(shown, made.path)) {
        toast('Trimmed video saved. It is in Recent captures.');
      } else {
        set({ trim: null, trimmedLinked: made.linked });
        toast(made.replaced ? 'Trimmed. The original is in the Trash.' : 'Saved the trimmed video next to the original');
      }
    } catch (error) {
      clearTimeout(savingTimer);
      if (replacing && samePath(s.file?.path, source)) replacing = false;
      const here = s.trim && samePath(s.file?.path, source);
      if (error === 'cancelled') {
        if (here) setTrim({ phase: 'choose', pct: 0 });
        return;
      }
      log(`trim failed: ${String(error)}`);
      if (here) setTrim({ phase: 'failed', error: cleanError(error) });
      else problem(`Couldn’t trim the video. ${cleanError(error)}`);
    }
  }

  async function cancelTrim(): Promise<void> {
    if (!s.trim) return;
    if (trimming() && s.file) {
      try {
        await invoke('video_work_cancel', { path: s.file.path });
      } catch (error) {
        failed('Couldn’t cancel the trim. Try again.', error);
      }
      return;
    }
    set({ trim: null });
  }

  // ------------------------------------------------------------------ GIF
  function openGif(): void {
    if (!playable() || s.gif) return;
    const videoWidth = s.width;
    const part = s.trim ? { start: s.trim.start, end: s.trim.end, whole: false } : { start: 0, end: s.duration, whole: true };
    set({
      trim: s.trim && s.trim.phase === 'choose' ? null : s.trim,
      gif: {
        ...part,
        width: defaultGifWidth(videoWidth),
        fps: 10,
        plan: null,
        planFailed: false,
        phase: 'choose',
        pct: 0,
        error: null,
        made: null,
      },
    });
    void plan();
  }

  function setGif(patch: Partial<GifState>): void {
    if (s.gif) set({ gif: { ...s.gif, ...patch } });
  }

  async function plan(): Promise<void> {
    const g = s.gif;
    if (!g || !s.file) return;
    const request = ++planRequest;
    try {
      const answer = await invoke<GifPlan>('video_gif_plan', {
        path: s.file.path,
        start: g.start,
        end: g.end,
        width: g.width,
        fps: g.fps,
      });
      if (request === planRequest) setGif({ plan: answer, planFailed: false });
    } catch (error) {
      log(`could not plan a GIF: ${String(error)}`);
      if (request === planRequest) setGif({ planFailed: true });
    }
  }

  function chooseGif(patch: { width?: number; fps?: number }): void {
    if (s.gif?.phase !== 'choose') return;
    if (patch.width !== undefined && !gifWidthAllowed(patch.width, videoWidth())) return;
    setGif(patch);
    void plan();
  }

  const videoWidth = () => s.width || s.gif?.plan?.video_width || 0;

  async function saveGif(): Promise<void> {
    const g = s.gif;
    if (!g || !s.file || g.phase !== 'choose' || gifTooLong(g.start, g.end)) return;
    const path = s.file.path;
    setGif({ phase: 'making', pct: 0, error: null });
    try {
      const made = await invoke<GifMade>('video_gif', { path, start: g.start, end: g.end, width: g.width, fps: g.fps });
      if (s.gif?.phase === 'making' && samePath(s.file?.path, path)) setGif({ phase: 'done', made });
      else toast('GIF saved. It is in Recent captures.');
    } catch (error) {
      const here = s.gif && samePath(s.file?.path, path);
      if (error === 'cancelled') {
        if (here) setGif({ phase: 'choose', pct: 0 });
        return;
      }
      log(`GIF failed: ${String(error)}`);
      if (here) setGif({ phase: 'failed', error: cleanError(error) });
      else problem(`Couldn’t make the GIF. ${cleanError(error)}`);
    }
  }

  async function cancelGif(): Promise<void> {
    if (!s.gif) return;
    if (making() && s.file) {
      try {
        await invoke('video_work_cancel', { path: s.file.path });
      } catch (error) {
        failed('Couldn’t cancel the GIF. Try again.', error);
      }
      return;
    }
    set({ gif: null });
  }

  function trimFirst(): void {
    if (uploading()) return;
    set({ gif: null });
    openTrim();
  }

  function progress(kind: 'trim' | 'gif', event: { path: string; pct: number }): void {
    const path = s.file?.path;
    if (!path) return;
    const name = (p: string) => p.split('/').pop();
    if (!samePath(event.path, path) && name(event.path) !== name(path)) return;
    if (kind === 'trim' && trimming()) setTrim({ pct: event.pct });
    if (kind === 'gif' && making()) setGif({ pct: event.pct });
  }

  // ------------------------------------------------------------------ keys
  function panelButtons(): HTMLButtonElement[] {
    return [...mount.querySelectorAll<HTMLButtonElement>('.gif-panel button:not(:disabled)')];
  }

  function onKey(e: KeyboardEvent): void {
    if (e.key === 'Escape') {
      e.preventDefault();
      if (s.gif) return void cancelGif();
      if (s.trim) return void cancelTrim();
      void win
        .isFullscreen()
        .catch(() => false)
        .then((full) => {
          if (!full) void requestClose();
        });
      return;
    }
    if (isTextField(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    const onButton = (e.target as HTMLElement | null)?.tagName === 'BUTTON';
    if (s.gif) {
      const choice = (e.target as HTMLElement | null)?.dataset?.choice !== undefined;
      if (e.key === 'Enter' && (!onButton || choice)) {
        e.preventDefault();
        if (s.gif.phase === 'choose') void saveGif();
        else if (s.gif.phase === 'done') set({ gif: null });
      } else if (e.key === 'Tab') {
        e.preventDefault();
        const buttons = panelButtons();
        if (!buttons.length) return;
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next = e.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
        buttons[next].focus();
      }
      return;
    }
    if (s.trim) {
      if (e.key === 'i') return void moveHandle('start', video.currentTime);
      if (e.key === 'o') return void moveHandle('end', video.currentTime);
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && s.trim.active) {
        e.preventDefault();
        const by = (e.shiftKey ? 1 : FRAME_S) * (e.key === 'ArrowLeft' ? -1 : 1);
        return void moveHandle(s.trim.active, s.trim[s.trim.active] + by);
      }
      if (e.key === 'Enter' && !onButton) {
        e.preventDefault();
        return void saveTrim(false);
      }
    } else if (e.key === 't') {
      return void openTrim();
    }
    const action = playingKey(e.key);
    if (!action) return;
    if (action === 'toggle' && onButton && e.key === ' ') return;
    e.preventDefault();
    switch (action) {
      case 'toggle':
        return toggle();
      case 'forward':
        return seek(video.currentTime + SEEK_S);
      case 'back':
        return seek(video.currentTime - SEEK_S);
      case 'jump-forward':
        return seek(video.currentTime + JUMP_S);
      case 'jump-back':
        return seek(video.currentTime - JUMP_S);
      case 'mute':
        return mute();
      case 'frame-back':
        return step(-1);
      case 'frame-forward':
        return step(1);
    }
  }

  // ------------------------------------------------------------------ view
  const actions: Actions = {
    toggle,
    seek,
    mute,
    speed,
    openTrim,
    moveHandle,
    setActive: (active) => setTrim({ active }),
    saveTrim: (replace) => void saveTrim(replace),
    cancelTrim: () => void cancelTrim(),
    retryTrim: () => {
      if (!s.trim) return;
      const replace = s.trim.replace;
      setTrim({ phase: 'choose', error: null });
      void saveTrim(replace);
    },
    openGif,
    chooseGif,
    saveGif: () => void saveGif(),
    cancelGif: () => void cancelGif(),
    retryGif: () => {
      setGif({ phase: 'choose', error: null });
      void saveGif();
    },
    closeGif: () => set({ gif: null }),
    trimFirst,
    trash: () => void trash(),
    reveal: (path) => void reveal(path),
    upload: () => void upload(),
    cancelUpload: () => void cancelUpload(),
    copyLink: () => void copyLink(),
    openStorage: () => void openStorage(),
    playRange: toggle,
  };

  let focusedPanel: string | null = null;
  function draw(): void {
    render(<View state={s} actions={actions} />, mount);
    const screen = mount.querySelector('.screen');
    if (screen && video.parentElement !== screen) screen.prepend(video);
    moveLiveBars();
    const phase = s.gif?.phase ?? null;
    if (phase !== focusedPanel) {
      focusedPanel = phase;
      if (phase === 'choose' || phase === 'done') {
        const buttons = [...mount.querySelectorAll<HTMLButtonElement>('.gif-panel button')];
        const last = buttons[buttons.length - 1];
        if (last && !last.disabled) last.focus();
        else (document.activeElement as HTMLElement | null)?.blur();
      }
    }
  }

  window.addEventListener('keydown', onKey);
  window.addEventListener('resize', () => set({ winW: window.innerWidth, winH: window.innerHeight }));
  draw();

  void (async () => {
    try {
      await win.onCloseRequested((event) => {
        event.preventDefault();
        return requestClose();
      });
      await win.listen<PlayerFile>('player-load', (e) => {
        const file = e.payload;
        if (samePath(file.path, s.file?.path) && (replacing || (video.getAttribute('src') && !s.broken))) return;
        void load(file);
      });
      await win.listen('player-gone', () => void gone());
      await listen<UploadView>('video-upload', (e) => applyUpload(e.payload));
      await listen<{ path: string; pct: number }>('video-trim', (e) => progress('trim', e.payload));
      await listen<{ path: string; pct: number }>('video-gif', (e) => progress('gif', e.payload));
      await load(await invoke<PlayerFile | null>('player_file'));
      await win.show();
      await win.setFocus();
    } catch (error) {
      console.error(error);
      log(`startup failed: ${error instanceof Error && error.stack ? error.stack : String(error)}`);
      await win.show().catch(() => undefined);
    }
  })();
}
