// The selection overlay of one display: paints the display's frozen picture, follows the pointer
// with a crosshair and a magnifier, lets the user drag a rectangle (or measure a distance), and
// commits it in desktop points with the capture's generation, or cancels the capture.
import { invoke, invokeLane } from '../shared/ipc';
import { listen } from '../shared/event';
import { askUntilThere, framePixels, receiveFrame, type SharedFrame } from './frame';
import { iconMarkup } from '../shared/icons';
import { watchRelease, type ReleaseWatcher } from '../shared/released';
import type { PageWindow } from '../shared/window';
import {
  crosshairAt,
  crosshairStep,
  damage,
  drawHud,
  hudExtent,
  readTheme,
  type Box,
  type Drawing,
  type HudState,
  type Line,
  type Mode,
  type Rgb,
} from './hud';
import {
  committable,
  hintLow,
  lineLength,
  measureLine,
  moveOffset,
  selectionRect,
  toPixels,
  withinClick,
  type MeasureLine,
  type Move,
  type Point,
} from './selection';

export interface PageStart {
  query: URLSearchParams;
  win: PageWindow;
  pageLog: (message: string) => Promise<void>;
}

interface OverlayInfo {
  mode: Mode;
  half_size: boolean;
  width: number;
  height: number;
  origin_x: number;
  origin_y: number;
  scale: number;
}

interface OverlayPointer {
  display: number;
  x: number;
  y: number;
}

const COPIED_MS = 1000;
const FRAME_WATCH_MS = 500;
const SLOW_START_MS = 400;

// One animation frame and the task after it: the frame draws the page's content and hands it to
// the window before any later task runs, so the window has it before it hears the request to
// show (waiting for a second frame cost a whole frame more on a busy machine). A view that runs
// no frames goes on after a while all the same.
const PAINT_WAIT_MS = 300;
const painted = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : JSON.stringify(e));

class Overlay {
  readonly display: number;
  readonly gen: number;
  info!: OverlayInfo;
  backdrop: CanvasRenderingContext2D | null = null;
  bitmap: CanvasImageSource | null = null;
  cursor: Point = { x: 0, y: 0 };
  anchor: Point | null = null;
  dragging = false;
  move: Move | null = null;
  shift = false;
  alt = false;
  done = false;
  cleared = false;
  measuring = false;
  measureStart: Point | null = null;
  lastMeasure: MeasureLine | null = null;
  focused = false;
  pointerSeen = false;
  wokenByClick = false;
  shownAt: number | null = null;
  blurredAt: number | null = null;
  copiedUntil = 0;
  redrawPending = false;
  linePending = false;
  drawing: Drawing;
  hud!: CanvasRenderingContext2D;
  // What the last frame drew besides the even dimming, and whether the dimming was on.
  drawn: Box | null = null;
  drawnBase: string | null = null;
  crossV = document.getElementById('cross-v') as HTMLElement;
  crossH = document.getElementById('cross-h') as HTMLElement;
  crossAt: Point | null = null;
  crossMoved: Line | null = null;
  hint = document.getElementById('hint') as HTMLElement;
  release: ReleaseWatcher;
  // Input that comes before the page can act on it waits here, in order: the window shows the
  // frozen picture, and takes the user's presses, before its page has the picture.
  early: Array<{ type: string; handle: () => void }> | null = [];
  // Its display's record, asked for while the window waits for its capture.
  infoAhead: Promise<OverlayInfo> | null = null;
  // Its frozen frame, which the core hands over once the page has asked for its record; let go
  // once painted, so that its memory goes.
  frameIn: Promise<SharedFrame> | null;

  constructor(private page: PageStart) {
    this.display = Number(page.query.get('display'));
    this.gen = Number(page.query.get('gen'));
    const style = getComputedStyle(document.documentElement);
    const check = /d="([^"]+)"/.exec(iconMarkup('check') ?? '')?.[1] ?? '';
    this.drawing = { theme: readTheme((t) => style.getPropertyValue(t)), checkPath: check };
    this.release = watchRelease(window);
    this.frameIn = receiveFrame(window, this.gen, this.display);
    this.listen();
  }

  // Lines about this display carry its id.
  log(message: string, prefixed = true): void {
    void this.page.pageLog(prefixed ? `display ${this.display}: ${message}` : message);
  }

  get size() {
    const n = this.info.scale > 0 ? this.info.scale : 1;
    return { width: this.info.width / n, height: this.info.height / n };
  }

  async run(): Promise<void> {
    try {
      await this.startUp();
    } catch (e) {
      console.error('overlay failed to start:', e);
      this.log(`startup failed: ${e instanceof Error && e.stack ? e.stack : errorText(e)}`, false);
      invoke('cancel_capture', { generation: this.gen }).catch(() => undefined);
    }
  }

  // A window made in advance waits, loaded and hidden, until its capture has frozen the displays:
  // the core says so with "overlay-go", or the frames are already there when it asks.
  async standBy(): Promise<void> {
    let started = false;
    const go = () => {
      if (started) return;
      started = true;
      void this.run();
    };
    try {
      await listen<{ generation: number }>('overlay-go', (e) => {
        if (e.payload.generation === this.gen) go();
      });
      await this.listenToCore();
    } catch (e) {
      this.log(`startup failed: ${errorText(e)}`, false);
      return;
    }
    // The core answers this when the capture has frozen the displays and this display's frame may
    // come, before this page hears of the capture: the page starts then. It comes through the lane,
    // not behind the core's main thread.
    const args = { displayId: this.display, generation: this.gen };
    this.infoAhead = askUntilThere(() => invokeLane<OverlayInfo>('overlay_info', args));
    this.infoAhead.then(go, () => undefined);
    // It stands by once its window has painted at its size: until then the web process, which every
    // page shares, is still busy with it. The core tells it in the log unless the capture has taken
    // the window meanwhile (the page may not know yet).
    await painted();
    if (!started) void invoke('overlay_standing_by', { displayId: this.display }).catch(() => undefined);
  }

  // The core's events for this capture. A window made in advance listens while it waits: its
  // capture then starts without these round trips.
  private listening: Promise<void> | null = null;
  listenToCore(): Promise<void> {
    this.listening ??= Promise.all([
      listen<{ generation: number; measuring: boolean }>('overlay-mode', (e) => this.onMode(e.payload)),
      listen<{ generation: number; pointer: OverlayPointer | null }>('overlay-copy', (e) => this.onCopy(e.payload)),
    ]).then(() => undefined);
    return this.listening;
  }

  async startUp(): Promise<void> {
    const args = { displayId: this.display, generation: this.gen };
    // The record comes when it is this display's turn (the pages share one web process: the
    // pointer's display paints first); the frame arrives by itself once the page has asked.
    const info = () => invoke<OverlayInfo>('overlay_info', args);
    const record = this.infoAhead?.catch(info) ?? info();
    await this.listenToCore();
    this.info = await record;
    this.hint.dataset.kind = this.info.mode;
    const { width, height } = this.info;
    const backdrop = document.getElementById('backdrop') as HTMLCanvasElement;
    const hud = document.getElementById('hud') as HTMLCanvasElement;
    for (const c of [backdrop, hud]) {
      c.width = width;
      c.height = height;
    }
    // The backdrop canvas, painted once, is also the magnifier's source picture and where colours
    // are read.
    this.backdrop = backdrop.getContext('2d')!;
    this.hud = hud.getContext('2d')!;
    // While the frame comes, both canvases get their memory: the first write to a display-sized
    // canvas faults in its pages, which on a virtual machine takes about as long as the write
    // itself many times over. The head-up canvas gets its dimming, which the frame does not
    // change; the backdrop is filled, and the frame then replaces every pixel of it. Both stay
    // hidden until the frame is in.
    this.backdrop.fillRect(0, 0, width, height);
    this.draw();
    const frame = await this.frameIn!;
    this.frameIn = null;
    this.backdrop.putImageData(new ImageData(framePixels(frame.pixels, width, height), width, height), 0, 0);
    this.bitmap = backdrop;
    // Input from before is acted on first, so that the first frame with the picture already shows
    // a selection the user began under the cover.
    this.install();
    this.draw();
    document.body.classList.add('ready');
    // The window comes onto its display once the frozen picture has been painted, so that its
    // first frame there is the picture and never a blank page.
    await painted();
    const before = performance.now();
    await invoke('overlay_show', { generation: this.gen });
    this.shownAt = performance.now();
    this.watchFrames();
    await invoke('overlay_ready', { generation: this.gen, displayId: this.display });
    const took = performance.now() - before;
    if (took > SLOW_START_MS) this.log(`showing, focusing and reporting took ${Math.round(took)} ms`);
  }

  watchFrames(): void {
    const started = performance.now();
    let frameAt: number | null = null;
    let late = false;
    requestAnimationFrame(() => {
      frameAt = performance.now();
      if (late) this.log(`first frame ${Math.round(frameAt - started)} ms after showing`);
    });
    setTimeout(() => {
      if (frameAt !== null || this.done) return;
      late = true;
      this.log(
        `no frame ${Math.round(performance.now() - started)} ms after showing (visibility ${document.visibilityState}, ` +
          `focus ${document.hasFocus()}, pointer seen ${this.pointerSeen})`,
      );
    }, FRAME_WATCH_MS);
  }

  listen(): void {
    const on = <K extends keyof WindowEventMap>(type: K, handle: (e: WindowEventMap[K]) => void) =>
      window.addEventListener(type, (e) => {
        if (!this.early) {
          handle(e);
          return;
        }
        // Whatever the page will make of it, nothing else acts on it meanwhile.
        if (type === 'contextmenu' || type === 'keydown') e.preventDefault();
        this.early.push({ type, handle: () => handle(e) });
      });
    on('mousemove', (e) => this.onMove(e));
    on('mousedown', (e) => {
      if (e.button === 0) this.onDown(e);
    });
    on('mouseup', (e) => {
      if (e.button === 0) this.onUp(e);
    });
    on('contextmenu', (e) => {
      e.preventDefault();
      void this.cancel();
    });
    on('keydown', (e) => this.onKeyDown(e));
    on('keyup', (e) => this.onKeyUp(e));
    on('blur', () => {
      if (this.dragging) return;
      this.focused = false;
      if (this.pointerSeen) {
        this.blurredAt = performance.now();
        this.pointerSeen = false;
      }
      this.draw();
    });
  }

  // The page can act on input now: what came before is handled first, in order.
  install(): void {
    const early = this.early ?? [];
    this.early = null;
    if (early.length > 0) this.log(`input from before the page was ready handled now: ${early.map((e) => e.type).join(', ')}`);
    for (const e of early) e.handle();
  }

  point(e: MouseEvent): Point {
    return { x: e.clientX, y: e.clientY };
  }

  onMove(e: MouseEvent): void {
    this.cursor = this.point(e);
    this.shift = e.shiftKey;
    this.alt = e.altKey;
    this.focused = true;
    if (!this.pointerSeen) {
      this.pointerSeen = true;
      const now = performance.now();
      if (this.blurredAt !== null) {
        this.log(`pointer seen again ${Math.round(now - this.blurredAt)} ms after another window took the front place`);
      } else if (this.shownAt !== null) {
        this.log(`pointer first seen ${Math.round(now - this.shownAt)} ms after showing`);
      } else {
        this.log('pointer first seen 0 ms after showing (it arrived as the window was shown)');
      }
    }
    this.placeHint();
    this.requestDraw();
  }

  onDown(e: MouseEvent): void {
    this.wokenByClick = !this.pointerSeen;
    this.cursor = this.point(e);
    this.move = null;
    this.shift = e.shiftKey;
    this.alt = e.altKey;
    this.dragging = true;
    if (this.measuring) this.measureStart = this.cursor;
    else this.anchor = this.cursor;
    this.placeHint();
    this.requestDraw();
  }

  onUp(e: MouseEvent): void {
    if (this.done || !this.dragging) return;
    this.dragging = false;
    this.cursor = this.point(e);
    this.shift = e.shiftKey;
    this.alt = e.altKey;
    if (this.wokenByClick && withinClick(this.cursor, this.measureStart ?? this.anchor)) {
      this.wokenByClick = false;
      this.pointerSeen = true;
      this.anchor = null;
      this.measureStart = null;
      this.focused = true;
      this.placeHint();
      this.requestDraw();
      this.log('a click woke the selection: no pointer movement had reached it before');
      return;
    }
    if (this.measureStart) {
      this.lastMeasure = this.currentMeasure();
      this.measureStart = null;
      this.requestDraw();
      return;
    }
    void this.commit();
  }

  onKeyDown(e: KeyboardEvent): void {
    switch (e.key) {
      case 'Shift':
        this.shift = true;
        if (this.dragging) this.requestDraw();
        return;
      case 'Alt':
        e.preventDefault();
        this.alt = true;
        if (this.dragging) this.requestDraw();
        return;
      case ' ':
        e.preventDefault();
        if (this.dragging && this.anchor && !this.move) {
          this.move = { from: this.cursor, anchor: this.anchor, end: this.cursor };
        }
        return;
      case 'Escape':
        e.preventDefault();
        if (this.measuring) {
          this.forgetDrag();
          this.sendKey('escape');
        } else {
          void this.cancel();
        }
        return;
      case 'Enter':
        e.preventDefault();
        void this.commit();
        return;
    }
    const key = e.key.toLowerCase();
    if ((key === 'c' || key === 'm') && !e.metaKey && !e.ctrlKey && !e.altKey && !e.repeat) {
      e.preventDefault();
      if (key === 'm') this.forgetDrag();
      this.sendKey(key);
    }
  }

  onKeyUp(e: KeyboardEvent): void {
    if (e.key === 'Shift') this.shift = false;
    else if (e.key === 'Alt') this.alt = false;
    else if (e.key === ' ') this.endMove();
    else return;
    if (this.dragging) this.requestDraw();
  }

  endMove(): void {
    if (!this.move) return;
    const off = moveOffset(this.move, this.cursor, this.size);
    this.anchor = { x: this.move.anchor.x + off.x, y: this.move.anchor.y + off.y };
    this.move = null;
  }

  sendKey(key: string): void {
    if (this.done) return;
    invoke('overlay_key', { generation: this.gen, key }).catch((e) => this.log(`${key} was not taken: ${errorText(e)}`));
  }

  forgetDrag(): void {
    this.dragging = false;
    this.anchor = null;
    this.move = null;
    this.measureStart = null;
  }

  currentMeasure(): MeasureLine | null {
    if (!this.measureStart) return null;
    return measureLine(this.measureStart, this.cursor, this.info.scale, this.info, this.shift);
  }

  selection() {
    return selectionRect(this.anchor, this.cursor, this.move, this.size, { shift: this.shift, alt: this.alt });
  }

  async waitForButton(): Promise<void> {
    if (!this.release.isDown()) return;
    this.cleared = true;
    this.dragging = false;
    this.hint.classList.add('hidden');
    document.body.style.cursor = 'default';
    this.requestDraw();
    await this.release.released();
  }

  async commit(): Promise<void> {
    if (this.done || this.measuring) return;
    const rect = this.selection();
    if (!committable(rect)) {
      await this.cancel();
      return;
    }
    this.done = true;
    await this.waitForButton();
    // Nothing more is drawn here: the core takes the window down as the commit arrives, before a
    // frame drawn now could reach the screen, and a full-area repaint would hold up the shared web
    // process (and the capture card's page with it) for up to 300 ms.
    const command = this.info.mode === 'record' ? 'commit_recording' : 'commit_selection';
    const desktop = {
      x: rect.x + this.info.origin_x,
      y: rect.y + this.info.origin_y,
      width: rect.width,
      height: rect.height,
    };
    try {
      await invoke(command, { generation: this.gen, rect: desktop });
    } catch (e) {
      this.log(`${command} failed: ${errorText(e)}`, false);
    }
  }

  async cancel(): Promise<void> {
    if (this.done) return;
    this.done = true;
    await this.waitForButton();
    await invoke('cancel_capture', { generation: this.gen }).catch(() => undefined);
  }

  onMode(payload: { generation: number; measuring: boolean }): void {
    if (payload.generation !== this.gen || payload.measuring === this.measuring || !this.info) return;
    this.forgetDrag();
    this.measuring = payload.measuring;
    this.lastMeasure = null;
    this.hint.dataset.kind = this.measuring ? 'measure' : this.info.mode;
    document.body.classList.toggle('measuring', this.measuring);
    this.requestDraw();
  }

  onCopy(payload: { generation: number; pointer: OverlayPointer | null }): void {
    if (payload.generation !== this.gen || !this.info) return;
    const own = this.focused && this.pointerSeen ? this.cursor : null;
    let at: Point | null;
    if (payload.pointer) {
      if (payload.pointer.display !== this.display) return;
      at = own ?? { x: payload.pointer.x, y: payload.pointer.y };
    } else {
      at = own;
    }
    if (!at) return;
    this.cursor = at;
    this.focused = true;
    this.placeHint();
    this.requestDraw();
    const px = toPixels(at, this.info.scale);
    if (!this.colourAt(px.x, px.y)) return;
    invoke('overlay_copy_color', { generation: this.gen, displayId: this.display, x: px.x, y: px.y }).then(
      () => {
        this.copiedUntil = performance.now() + COPIED_MS;
        this.requestDraw();
        setTimeout(() => this.requestDraw(), COPIED_MS + 20);
      },
      (e) => this.log(`the colour was not copied: ${errorText(e)}`),
    );
  }

  colourAt(x: number, y: number): Rgb | null {
    const { width, height } = this.info;
    if (x < 0 || y < 0 || x >= width || y >= height) return null;
    // Until the frame is in, the backdrop holds no colour of the screen.
    if (!this.backdrop || !this.bitmap) return null;
    const [r, g, b] = this.backdrop.getImageData(x, y, 1, 1).data;
    return { r, g, b };
  }

  placeHint(): void {
    this.hint.classList.toggle('low', hintLow(this.cursor));
  }

  requestDraw(): void {
    if (this.redrawPending) return;
    this.redrawPending = true;
    requestAnimationFrame(() => {
      this.redrawPending = false;
      this.draw();
    });
  }

  draw(): void {
    if (!this.hud) return;
    const state = this.hudState();
    this.placeLines(state);
    const base = `${state.measuring} ${state.cleared}`;
    const next = hudExtent(this.hud, state, this.drawing);
    const area = damage(this.drawn, next, state.width, state.height, base !== this.drawnBase);
    this.drawn = next;
    this.drawnBase = base;
    if (!area) return;
    this.hud.save();
    this.hud.beginPath();
    this.hud.rect(area.x, area.y, area.width, area.height);
    this.hud.clip();
    drawHud(this.hud, state, this.drawing, area);
    this.hud.restore();
  }

  // The crosshair's lines take turns where both would move (`crosshairStep`); the line left for
  // the next frame moves in a frame of its own, which draws nothing else.
  placeLines(state: HudState): void {
    const step = crosshairStep(this.crossAt, crosshairAt(state), this.crossMoved);
    this.placeCrosshair(step.at);
    this.crossMoved = step.moved ?? this.crossMoved;
    if (step.more) this.requestLine();
  }

  requestLine(): void {
    if (this.linePending) return;
    this.linePending = true;
    requestAnimationFrame(() => {
      this.linePending = false;
      // A redraw asked for meanwhile places the line itself, in the same frame.
      if (!this.redrawPending) this.placeLines(this.hudState());
    });
  }

  hudState(): HudState {
    let measure: MeasureLine | null = null;
    if (this.measuring) {
      const current = this.dragging ? this.currentMeasure() : null;
      measure = current && lineLength(current) > 0 ? current : this.lastMeasure;
    }
    return {
      width: this.info.width,
      height: this.info.height,
      scale: this.info.scale,
      half: this.info.half_size,
      mode: this.info.mode,
      sel: this.measuring ? null : this.selection(),
      cursor: this.cursor,
      focused: this.focused,
      bitmap: this.bitmap,
      colourAt: (x, y) => this.colourAt(x, y),
      measuring: this.measuring,
      measure,
      copied: performance.now() < this.copiedUntil,
      cleared: this.cleared,
    };
  }

  // The crosshair is two thin elements moved over the canvases, so a pointer move repaints a strip
  // along a line rather than redrawing the head-up canvas.
  placeCrosshair(at: Point | null): void {
    if (at?.x === this.crossAt?.x && at?.y === this.crossAt?.y) return;
    this.crossAt = at;
    for (const el of [this.crossV, this.crossH]) el.classList.toggle('on', at !== null);
    if (!at) return;
    this.crossV.style.left = `${at.x - 1}px`;
    this.crossH.style.top = `${at.y - 1}px`;
  }
}

export function start(page: PageStart): void {
  document.title = 'Kinbolt selection';
  const overlay = new Overlay(page);
  if (page.query.get('standby')) void overlay.standBy();
  else void overlay.run();
}
