// The editor page's controller: holds the page state, wires pointer and keys to the tool modules,
// loads captures from the core, redraws and exports. Rules live in the pure modules beside it.
import { invoke, invokeBytes } from '../shared/ipc';
import type { PageWindow } from '../shared/window';
import { startsWindowMove } from '../shared/window';
import { EditorDocument, PictureQueue, type Bitmap } from './document';
import { pressDraw, moveDraw, releaseDraw, snapDraw } from './drawTool';
import { applyCrop, cropBox, pressCrop, releaseCrop, rotate } from './cropTool';
import { pressSelect, moveSelect, nudge, deleteSelected, duplicateSelected } from './selectTool';
import { openText, commitText, cancelText } from './textTool';
import { changeZoom, handlesOf, nearestHandle, type Handle, type MagnifyPart, type Measure } from './geometry';
import { canonicalInk, DEFAULT_INK, presetOf } from './inks';
import { dispatchKey, keyName } from './keys';
import { copyMark, isCover, type Box, type Mark, type MarkKind, type Point } from './marks';
import { encodePng, exportPng, partTransform, pictureKey, Renderer, samePicture, type Composition, type PictureKey } from './render';
import { encodePngInStrips, startStripEncoders } from './stripEncode';
import { GROUPS, groupOf, type ToolId } from './tools';
import { StageDisplay } from './display';
import { fromStage, pictureLength, stageMap, toStage, type StageMap, type Visible } from './stageView';
import { actualOrFit, currentZoom, layoutCanvas, limitZoom, wheelZoom, zoomIn, zoomOut, type Layout } from './zoom';
import { titleOf, type AheadPicture, type EditorInfo } from './info';
import { accepts, questionKey, takeoverTexts, type Answer, type Question, type Takeover } from './questions';
import { GetLink } from './getLink';
import { BackdropPanel } from './backdropPanel';
import { menuKeyDown } from './menuFocus';
import { DragThumb } from './dragThumb';
import { backdropGeometry } from './backdrop';
import { warmBytes, warmCanvas } from './warm';
import { ShareCounter } from '../shared/card';
import type { ReleaseWatcher } from '../shared/released';
import { DragArm, PasteEcho, type SaveState, type ShareState, type Tone } from './output';
import * as output from './outputActions';
import type { PrivatePanel, RemovedCovers } from './detect/panel';
import { cancelPrivate, drawPrivateOutlines, hidePrivateDetails, readWordsForHighlight, refreshPrivate } from './privateDetails';
import { WordCache } from './snap';

/** A picture: a bitmap, or a canvas that holds one and is drawn into no more. */
export type PictureBitmap = (ImageBitmap | HTMLCanvasElement) & Bitmap;
export type CoverKind = 'redact' | 'blur' | 'pixelate';

export type Gesture =
  | { kind: 'draw'; mark: Mark; snapped?: Mark[] }
  | { kind: 'move'; last: Point; part: MagnifyPart; moved: boolean }
  | { kind: 'resize'; handle: Handle; start: Mark; moved: boolean }
  | { kind: 'crop'; anchor: Point };

/** The composition is its base alone, as the base shows it: no marks, no backdrop. */
const bare = (c: Composition) => c.marks.length === 0 && c.gesture.length === 0 && c.backdrop.id === 'none';

const FIRST_CLICK_MS = 200;
/** How long after its first frame a loaded picture's view is scaled again the finest way. */
const FINE_VIEW_AFTER_MS = 250;
// How late that moment may come and still be taken, and how many more moments it waits at most.
const FINE_VIEW_LATE_MS = 50;
const FINE_VIEW_WAITS = 3;

export class EditorPage {
  info: EditorInfo | null = null;
  doc = new EditorDocument<PictureBitmap>({
    sendDirty: (dirty) => void invoke('editor_set_dirty', { dirty }).catch(() => {}),
    changed: () => this.link?.documentChanged(),
  });
  queue = new PictureQueue(() => this.doc.docGeneration);
  link: GetLink = new GetLink({
    captureId: () => (this.hasPicture && this.info ? this.info.capture_id : null),
    loadGeneration: () => this.doc.loadGeneration,
    saving: () => this.saving,
    canUpload: () => this.info?.can_upload ?? false,
    setCanUpload: (ready) => {
      if (this.info) this.info = { ...this.info, can_upload: ready };
    },
    exportPicture: () => this.picture(),
    storageReady: () => invoke<boolean>('storage_ready'),
    upload: (png, id) => invoke('editor_upload', png, { headers: { 'x-capture-id': String(id) } }),
    copyLink: (id) => invoke('editor_copy_link', { captureId: id }),
    notify: (text, ms, tone) => this.notify(text, ms, tone, this.storageButton(tone)),
    changed: () => this.publish(),
    settled: () => this.uploadSettled(),
  });
  renderer = new Renderer();
  backdrops = new BackdropPanel(this);
  /**
   * The document canvas at full resolution: exports, hit tests, the magnifier and the drag
   * thumbnail read it. A loaded picture's pixels are put into it, and it is that picture while
   * the composition is the picture alone; the first drawing of anything else takes another canvas
   * for the document (the spare, written ahead after the first view).
   */
  canvas: HTMLCanvasElement;
  display = new StageDisplay();
  textField: HTMLTextAreaElement;
  /** The display canvas on the stage (the part in view at device resolution). */
  get view(): HTMLCanvasElement {
    return this.display.canvas;
  }
  private ctx: CanvasRenderingContext2D | null;
  /** The canvases that are pictures: a base, now or in the undo steps. None is drawn into again. */
  private pictures = new WeakSet<HTMLCanvasElement>();
  /** The next document canvas, written ahead, while the document canvas is a picture. */
  private spare: HTMLCanvasElement | null = null;
  /** What the document canvas shows when that is exactly a composition, with nothing drawn over it. */
  private shows: PictureKey | null = null;
  private idCounter = 1;

  tool: ToolId = 'arrow';
  selectedId: number | null = null;
  gesture: Gesture | null = null;
  nudging = false;
  crop: Box | null = null;
  cropAnchor: Point | null = null;
  textEntry: Point | null = null;

  ink = DEFAULT_INK;
  lineWidth = 6;
  strength = 6;
  dim = 60;
  bubbleZoom = 2;
  coverStyle: CoverKind = 'redact';
  recentInks: string[] = [];
  shapesTool: ToolId = 'rect';
  focusTool: ToolId = 'spotlight';
  railMenu: 'shapes' | 'focus' | 'cover' | null = null;
  railMenuUp = false;
  popover: { hex: string; left: boolean } | null = null;
  sliderDrag = false;

  empty = false;
  saving = false;
  title = 'Kinbolt';
  manualZoom: number | null = null;
  layout: Layout = { scale: 1, w: 0, h: 0 };
  moreOpen = false;
  pictureMenu: Point | null = null;
  sheetOpen = false;
  question: Question | null = null;
  /** A takeover offered while a save ran: decided when the save ends. */
  pendingTakeover: Takeover | null = null;
  notice: string | null = null;
  noticeTone: Tone = 'info';
  noticeAction: { label: string; run: () => void } | null = null;
  fileSaved = false;

  // The output actions' states (outputActions.ts drives them).
  saveState: SaveState = 'idle';
  /** A capture-changed that arrived during a save: handled when the save ends. */
  pendingReload = false;
  copied = false;
  copyTextBusy = false;
  pinBusy = false;
  shareState: ShareState = 'idle';
  sharePreparing = false;
  sharePress = 0;
  shares = new ShareCounter();
  drag = new DragArm();
  openPending = false;
  pasteEcho = new PasteEcho();
  drop: { over: boolean; ok: boolean; text: string } | null = null;
  timers: { copied?: ReturnType<typeof setTimeout> } = {};
  /** Get link's upload and its storage question: a save and a close wait for them. */
  /** The primary button, watched so that the window closes only once it is up. */
  release: ReleaseWatcher | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | undefined;
  private listeners = new Set<() => void>();
  private focused = true;
  private focusedAt = 0;
  /** The window has lost focus since its last press: its next press may be the activating one. */
  private refocusing = false;
  private swallowClick = false;
  stage: HTMLElement | null = null;
  /** The box the whole canvas takes on the stage (the display canvas shows the part in view). */
  holder: HTMLElement | null = null;
  thumb = new DragThumb();

  /** The private-details run (at most one), the panel, and the covers its switches took out. */
  privateRun: { n: number; asked: boolean } | null = null;
  privateRuns = 0;
  privatePanel: PrivatePanel | null = null;
  removedCovers: RemovedCovers = new Map();
  private removedBase: PictureBitmap | null = null;
  /** The highlight tool's words, and the picture whose reading the status line mentions. */
  words = new WordCache<PictureBitmap>();
  readingNoteFor: PictureBitmap | null = null;
  /** Whether the last layout left room for the panel. */
  private panelRoom = false;

  constructor(private win: PageWindow) {
    // A canvas in memory: the magnifier reads it back, and on a software renderer a large canvas
    // on the GPU path is many times slower to draw into.
    this.canvas = document.createElement('canvas');
    this.ctx = this.canvas.getContext('2d', { willReadFrequently: true });
    this.textField = document.createElement('textarea');
    this.textField.id = 'text-input';
    this.textField.spellcheck = false;
    this.textField.rows = 1;
  }

  // --- view plumbing -----------------------------------------------------------------------

  subscribe(f: () => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }
  publish(): void {
    for (const f of this.listeners) f();
  }

  takeId(): number {
    return this.idCounter++;
  }

  selected(): Mark | null {
    return this.doc.marks.find((m) => m.id === this.selectedId) ?? null;
  }

  get hasPicture(): boolean {
    return !this.empty && this.doc.base !== null;
  }

  measure: Measure = (text, font) => {
    if (!this.ctx) return [...text].length * parseFloat(font.split(' ')[1]) * 0.55;
    this.ctx.save();
    this.ctx.font = font;
    const w = this.ctx.measureText(text).width;
    this.ctx.restore();
    return w;
  };

  /** Replaces the notice; it goes after ms (ms <= 0 keeps it). */
  notify(text: string, ms = 1800, tone: Tone = 'info', action: { label: string; run: () => void } | null = null): void {
    clearTimeout(this.noticeTimer);
    this.notice = text;
    this.noticeTone = tone;
    this.noticeAction = action;
    if (ms > 0) this.noticeTimer = setTimeout(() => this.clearNotice(), ms);
    this.publish();
  }

  /** The button of a storage notice: it opens Settings at Storage. */
  private storageButton(tone: Tone): { label: string; run: () => void } | null {
    const label = tone === 'store' ? 'Set up' : tone === 'nolink' ? 'Add a link address' : null;
    if (label === null) return null;
    return {
      label,
      run: () =>
        void invoke('open_settings', { pane: 'storage' }).catch((e) => this.notify(`Couldn’t open Settings. ${e}`, 6000, 'error')),
    };
  }

  clearNotice(): void {
    clearTimeout(this.noticeTimer);
    this.notice = null;
    this.noticeAction = null;
    this.publish();
  }

  // --- geometry of the view ----------------------------------------------------------------

  geometry() {
    return this.renderer.geometry({ backdrop: this.doc.backdrop, base: this.doc.base! });
  }

  /** The whole canvas in picture coordinates. */
  canvasBounds(): Box {
    const g = this.geometry();
    return { x: -g.padX, y: -g.padY, w: g.width, h: g.height };
  }

  /** How picture points lie on the stage at the current layout. */
  stageMap(): StageMap {
    const g = this.geometry();
    return stageMap({ w: this.canvas.width, h: this.canvas.height }, this.layout, g.padX, g.padY);
  }

  /** Screen (CSS) pixels as picture pixels at the current on-screen scale. */
  screenToPicture(px: number): number {
    return pictureLength(this.stageMap(), px);
  }

  pointOf(e: { clientX: number; clientY: number }): Point {
    const r = this.holder?.getBoundingClientRect() ?? { left: 0, top: 0 };
    return fromStage(this.stageMap(), { x: e.clientX - r.left, y: e.clientY - r.top });
  }

  /** Where a picture point is in the window (CSS pixels). */
  clientPointOf(p: Point): Point {
    const r = this.holder?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const q = toStage(this.stageMap(), p);
    return { x: r.left + q.x, y: r.top + q.y };
  }

  refit(keep?: { x: number; y: number }): void {
    if (!this.doc.base) return;
    const g = this.geometry();
    if (this.canvas.width !== g.width || this.canvas.height !== g.height) {
      if (this.pictures.has(this.canvas)) this.leavePicture();
      this.shows = null;
    }
    if (this.canvas.width !== g.width) this.canvas.width = g.width;
    if (this.canvas.height !== g.height) this.canvas.height = g.height;
    const area = this.stage;
    const holder = this.holder;
    const before = holder?.getBoundingClientRect();
    this.layout = layoutCanvas({ w: g.width, h: g.height }, this.room(), this.manualZoom, devicePixelRatio || 1);
    if (holder) {
      holder.style.width = `${this.layout.w}px`;
      holder.style.height = `${this.layout.h}px`;
    }
    if (keep && area && holder && before && before.width > 0) {
      const fx = (keep.x - before.left) / before.width;
      const fy = (keep.y - before.top) / before.height;
      const after = holder.getBoundingClientRect();
      area.scrollLeft += after.left + fx * after.width - keep.x;
      area.scrollTop += after.top + fy * after.height - keep.y;
    }
    this.redraw();
  }

  /** The room the stage gives the canvas's box (CSS pixels). */
  private room(): { w: number; h: number } {
    const area = this.stage;
    const panel = this.privatePanel ? 270 : 0;
    return area ? { w: area.clientWidth - 48 - panel, h: area.clientHeight - 24 - 64 } : { w: 800, h: 600 };
  }

  /** The part of the canvas the stage's viewport shows, or null when none. */
  private visible(): Visible | null {
    return this.display.measure(this.stage, this.holder, this.stageMap(), this.layout);
  }

  /** Shows the document canvas's part in view on the display canvas. */
  present(): void {
    this.display.show(this.canvas, this.visible(), this.layout, this.firstView ? 'medium' : 'high');
  }

  /**
   * A loaded picture's first view is scaled the cheaper way, so that it shows sooner; a moment
   * after that frame is out, the view is scaled again the finest way (a drawing gesture's end does
   * it then). The moment lets a key pressed on the first view (a save) start before the finer
   * scaling holds the page; a save under way draws the view again when it ends. The workers that
   * encode the picture for a save start with the first frame.
   */
  private firstView = false;

  private presentFirstView(): void {
    this.firstView = true;
    // The holder shows the picture from this frame on, as the page's next render has it: measured
    // while still hidden, this view would place nothing and the picture would wait for that render.
    if (this.holder) this.holder.hidden = false;
    this.refit();
    requestAnimationFrame(() => {
      startStripEncoders(this.canvas.width, this.canvas.height);
      const fine = (waits: number) => {
        const due = performance.now() + FINE_VIEW_AFTER_MS;
        setTimeout(() => {
          if (!this.firstView) return;
          // A moment that came late found the page still busy: a key pressed meanwhile goes first.
          if (performance.now() - due > FINE_VIEW_LATE_MS && waits > 0) {
            fine(waits - 1);
            return;
          }
          this.firstView = false;
          if (this.hasPicture && !this.gesture && !this.saving) this.present();
          void this.readySpare();
        }, FINE_VIEW_AFTER_MS);
      };
      fine(FINE_VIEW_WAITS);
    });
  }

  /** The stage scrolled: the display canvas follows the part in view. */
  onScroll = (): void => {
    if (!this.hasPicture) return;
    if (this.gesture) this.redraw();
    else this.present();
  };

  zoomValue(): number {
    return currentZoom(this.layout.w, this.canvas.width || 1, devicePixelRatio || 1);
  }

  setZoom(z: number | null, at?: { x: number; y: number }): void {
    this.manualZoom = z === null ? null : limitZoom(z);
    const rect = this.stage?.getBoundingClientRect();
    this.refit(at ?? (rect ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : undefined));
  }

  zoomIn = () => this.setZoom(zoomIn(this.zoomValue()));
  zoomOut = () => this.setZoom(zoomOut(this.zoomValue()));
  zoomActual = () => this.setZoom(actualOrFit(this.manualZoom));

  // --- drawing -------------------------------------------------------------------------------

  /**
   * The composition as a PNG file: the document canvas's, when that shows exactly this composition.
   * In strips: the files of its strips one after another, for the commands that join them, as a
   * Blob that goes to the core without being read by the page.
   */
  exportFile(c: Composition): Promise<ArrayBuffer>;
  exportFile(c: Composition, inStrips?: boolean): Promise<ArrayBuffer | Blob>;
  exportFile(c: Composition, inStrips = false): Promise<ArrayBuffer | Blob> {
    const encode: (canvas: HTMLCanvasElement) => Promise<ArrayBuffer | Blob> = inStrips ? encodePngInStrips : encodePng;
    if (this.shows && samePicture(this.shows, pictureKey(c))) return encode(this.canvas);
    return exportPng(this.renderer, c, encode);
  }

  composition(magnifiers = true): Composition {
    const g = this.gesture;
    const gesture = g?.kind === 'draw' ? (g.snapped?.length ? g.snapped : [g.mark]) : [];
    return {
      base: this.doc.base!,
      marks: this.doc.marks,
      gesture,
      backdrop: this.doc.backdrop,
      backdropPicture: this.backdrops.picture(),
      scale: this.info?.scale ?? 1,
      magnifiers,
    };
  }

  /** Redraws, unless the document canvas already shows exactly the composition with nothing over it. */
  redrawUnlessShown(): void {
    if (this.shows && samePicture(this.shows, pictureKey(this.composition()))) this.publish();
    else this.redraw();
  }

  redraw(): void {
    refreshPrivate(this);
    readWordsForHighlight(this);
    if (this.doc.base && (this.privatePanel !== null) !== this.panelRoom) {
      this.panelRoom = this.privatePanel !== null;
      this.refit();
      return;
    }
    if (!this.doc.base || !this.ctx) {
      this.publish();
      return;
    }
    const accent = this.accent('--tk-accent', '#0e7490');
    const wash = this.accent('--tk-accent-wash', 'rgba(14,116,144,.14)');
    // While a mark is drawn, only the display canvas is painted; the document canvas catches up
    // when the gesture ends.
    const part = this.gesture ? this.visible() : null;
    const shown = this.display.ctx;
    this.shows = null;
    if (part && shown) {
      this.display.place(part, this.layout);
      if (this.renderer.composePart(shown, this.composition(), part)) {
        shown.save();
        shown.setTransform(partTransform(part));
        drawPrivateOutlines(this, shown, accent, wash);
        shown.restore();
        this.publish();
        return;
      }
    }
    const composition = this.composition();
    if (this.pictures.has(this.canvas)) {
      if (composition.base === this.canvas && bare(composition)) {
        // The document canvas is the picture, and the composition the picture alone.
        this.shows = pictureKey(composition);
        this.present();
        this.thumb.schedule(this.canvas);
        this.publish();
        return;
      }
      this.leavePicture();
    }
    this.renderer.compose(this.ctx!, composition);
    // While saving nothing is drawn over the composition (no outlines, no handles).
    const outlined = drawPrivateOutlines(this, this.ctx!, accent, wash);
    const sel = this.tool === 'select' && !this.saving ? this.selected() : null;
    this.shows = outlined || sel ? null : pictureKey(composition);
    if (sel) {
      const g = this.geometry();
      const px = this.screenToPicture(1);
      const ctx = this.ctx!;
      ctx.save();
      ctx.translate(g.padX, g.padY);
      ctx.fillStyle = '#fff';
      ctx.strokeStyle = getComputedStyle(document.documentElement).getPropertyValue('--tk-accent').trim() || '#0e7490';
      ctx.lineWidth = 1.5 * px;
      for (const h of handlesOf(sel, 6 * px, this.measure)) {
        ctx.fillRect(h.x - 4 * px, h.y - 4 * px, 8 * px, 8 * px);
        ctx.strokeRect(h.x - 4 * px, h.y - 4 * px, 8 * px, 8 * px);
      }
      ctx.restore();
    }
    this.present();
    this.thumb.schedule(this.canvas);
    this.publish();
  }

  private accent(name: string, fallback: string): string {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
  }

  // --- private details -----------------------------------------------------------------------

  /** A private-details run the user asked for is in progress. */
  get privateAsked(): boolean {
    return this.privateRun?.asked === true;
  }

  hidePrivate = (): void => void hidePrivateDetails(this, true);

  /** The removed covers belong to one base picture: another empties them. */
  keepRemovedFor(base: PictureBitmap | null): void {
    if (base === this.removedBase) return;
    this.removedCovers.clear();
    this.removedBase = base;
  }

  // --- loading -------------------------------------------------------------------------------

  /**
   * A window made ahead of its capture, told the picture's size, writes once while it waits the
   * memory that picture's arrival and first view write into: the buffer its pixels are read into,
   * and its two canvases, sized as that first view sizes them. The pixels then go into memory
   * already in use: the buffer becomes the pixels', and the document canvas the picture; a picture
   * of another size sizes the canvases again and leaves the buffer. Stops when a picture comes
   * first.
   */
  async readyFor(width: number, height: number): Promise<void> {
    const waiting = () => this.doc.base === null && !this.empty;
    if (!waiting() || !this.ctx) return;
    // The document canvas first: all of its first write is on the way to the first view. Then the
    // pixels' buffer, until they are asked for (none when they are on their way already); and the
    // display canvas once the window shows.
    const buffer = this.ahead === null ? new ArrayBuffer(width * height * 4) : null;
    this.pixelRoom = buffer;
    const g = backdropGeometry(this.doc.backdrop, width, height);
    this.canvas.width = g.width;
    this.canvas.height = g.height;
    if (!(await warmCanvas(this.ctx, waiting))) return;
    void this.readyDisplay(g, waiting);
    if (buffer) await warmBytes(buffer, () => waiting() && this.pixelRoom === buffer);
  }

  /**
   * The display canvas sized and written for the first view of a canvas of size `g`, once the
   * stage has its size: when the view's first effects have run and the window shows (a window
   * made ahead is hidden until its picture is on the way).
   */
  private async readyDisplay(g: { width: number; height: number }, waiting: () => boolean): Promise<void> {
    const laidOut = () => this.stage !== null && innerWidth > 0 && innerHeight > 0;
    if (!laidOut()) {
      await new Promise<void>((resolve) => {
        const check = () => {
          if (!laidOut() && waiting()) return;
          removeEventListener('resize', check);
          resolve();
        };
        addEventListener('resize', check);
      });
    }
    if (!laidOut() || !waiting() || !this.display.ctx) return;
    const dpr = devicePixelRatio || 1;
    const box = layoutCanvas({ w: g.width, h: g.height }, this.room(), null, dpr);
    this.display.shade(box);
    this.display.sizeFor({ w: Math.max(1, Math.round(box.w * dpr)), h: Math.max(1, Math.round(box.h * dpr)) });
    await warmCanvas(this.display.ctx, waiting);
  }

  /** A buffer written ahead for the pixels of the picture awaited: taken by the first ask for pixels. */
  private pixelRoom: ArrayBuffer | null = null;

  private takePixelRoom(): ArrayBuffer | undefined {
    const room = this.pixelRoom ?? undefined;
    this.pixelRoom = null;
    return room;
  }

  /** The pixels of a capture still being delivered, fetched while the core saves it. */
  private ahead: { token: number; width: number; height: number; pixels: Promise<ArrayBuffer | null> } | null = null;

  /** The core handed the picture of the capture it is delivering: fetched now, shown once it is a capture. */
  fetchAhead(picture: AheadPicture): void {
    if (this.ahead?.token === picture.token) return;
    const pixels = invokeBytes('editor_ahead_pixels', { token: picture.token }, false, this.takePixelRoom()).catch(() => null);
    this.ahead = { token: picture.token, width: picture.width, height: picture.height, pixels };
    this.publish();
  }

  /** A picture is on its way: the page shows no invitation to open one meanwhile. */
  get awaitingPicture(): boolean {
    return this.ahead !== null;
  }

  /**
   * The pixels fetched ahead when the core says they are the loaded capture's own and of its size,
   * else none (and those of another picture are let go). Loads that overlap share them.
   */
  private async aheadFor(info: EditorInfo): Promise<ArrayBuffer | null> {
    const ahead = this.ahead;
    if (!ahead) return null;
    const same = await invoke<boolean>('editor_ahead_is', { token: ahead.token, captureId: info.capture_id }).catch(() => false);
    const pixels = await ahead.pixels;
    if (same && pixels && ahead.width === info.width && ahead.height === info.height) return pixels;
    if (this.ahead === ahead) this.ahead = null;
    return null;
  }

  /**
   * The picture of these pixels: the document canvas, unless that is a picture already (then the
   * spare, or a new canvas, becomes the document canvas). Memory written ahead takes them in a few
   * milliseconds, where a bitmap made of them would first write memory of its own.
   */
  private pictureOf(raw: ArrayBuffer, width: number, height: number): PictureBitmap {
    const pixels = new ImageData(new Uint8ClampedArray(raw), width, height);
    if (this.pictures.has(this.canvas)) this.leavePicture();
    const canvas = this.canvas;
    this.shows = null;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    this.ctx!.putImageData(pixels, 0, 0);
    this.pictures.add(canvas);
    // Closed once no document holds it: its memory goes then, unless it is a canvas in use again.
    const close = () => {
      if (canvas === this.canvas) return;
      canvas.width = 0;
      canvas.height = 0;
    };
    return Object.assign(canvas, { close });
  }

  /** The document canvas is a picture: another canvas, the spare when there is one, becomes the document canvas. */
  private leavePicture(): void {
    const next = this.spare ?? document.createElement('canvas');
    this.spare = null;
    if (next.width !== this.canvas.width) next.width = this.canvas.width;
    if (next.height !== this.canvas.height) next.height = this.canvas.height;
    this.canvas = next;
    this.ctx = next.getContext('2d', { willReadFrequently: true });
    this.shows = null;
  }

  /**
   * The spare written ahead while the document canvas is a picture, so that the first mark draws
   * into memory already written; a strip at a time, and not while a save runs.
   */
  private async readySpare(): Promise<void> {
    if (!this.pictures.has(this.canvas) || this.spare) return;
    const spare = document.createElement('canvas');
    spare.width = this.canvas.width;
    spare.height = this.canvas.height;
    const ctx = spare.getContext('2d', { willReadFrequently: true });
    if (!ctx) return;
    this.spare = spare;
    const wanted = () => this.spare === spare && !this.saving;
    while (!(await warmCanvas(ctx, wanted))) {
      if (this.spare !== spare || this.spare.width !== this.canvas.width || this.spare.height !== this.canvas.height) return;
      await new Promise((resolve) => setTimeout(resolve, FINE_VIEW_AFTER_MS));
    }
  }

  async loadCapture(id?: number): Promise<boolean> {
    const generation = ++this.doc.loadGeneration;
    const info = await invoke<EditorInfo>('editor_info', { captureId: id ?? null });
    const ahead = this.ahead;
    const early = await this.aheadFor(info);
    const raw = early ?? (await invokeBytes('editor_pixels', { captureId: info.capture_id }, false, this.takePixelRoom()));
    if (generation !== this.doc.loadGeneration) return false;
    if (early && this.ahead === ahead) this.ahead = null;
    const picture = this.pictureOf(raw, info.width, info.height);
    // Marks read by the opening's benchmark, to show where the time goes.
    performance.mark('editor-picture');
    this.info = info;
    this.doc.load(picture);
    this.backdrops.captureLoaded();
    this.selectedId = null;
    this.gesture = null;
    this.crop = null;
    this.cropAnchor = null;
    this.textEntry = null;
    this.textField.value = '';
    this.manualZoom = null;
    this.dim = 60;
    this.strength = 6;
    this.lineWidth = Math.min(24, Math.max(2, info.stroke_width));
    this.recentInks = info.recent_inks;
    this.coverStyle = info.cover_style;
    this.empty = false;
    this.fileSaved = false;
    this.link.reset();
    this.clearNotice();
    this.moreOpen = false;
    this.pictureMenu = null;
    this.sheetOpen = false;
    this.popover = null;
    this.railMenu = null;
    this.privateRun = null;
    this.privatePanel = null;
    this.removedCovers.clear();
    if (this.question) this.setQuestion(null);
    void invoke('editor_showing', { captureId: info.capture_id }).catch(() => {});
    this.title = titleOf(info);
    this.win.setTitle(this.title).catch((e) => void this.log(`could not set the title: ${e}`));
    this.chooseTool('arrow');
    this.presentFirstView();
    performance.mark('editor-drawn');
    if (info.private_on_open) void hidePrivateDetails(this, false);
    return true;
  }

  log(message: string): Promise<void> {
    return invoke('log_frontend', { source: 'editor', message }).then(
      () => {},
      () => {},
    );
  }

  // --- tools ---------------------------------------------------------------------------------

  chooseTool(id: ToolId): void {
    if (id === 'redact' || id === 'blur' || id === 'pixelate') this.storeCoverStyle(id);
    document.body.className = document.body.className.replace(/\btool-\S+/g, '').trim() + ` tool-${id}`;
    this.view.style.cursor = '';
    if (id === 'crop') this.backdrops.open = false;
    if (this.tool === 'crop' && id !== 'crop') {
      this.crop = null;
      this.cropAnchor = null;
    }
    if (id !== 'select') this.selectedId = null;
    this.railMenu = null;
    const group = groupOf(id);
    if (group === 'shapes') this.shapesTool = id;
    if (group === 'focus') this.focusTool = id;
    this.tool = id;
    this.redraw();
  }

  storeCoverStyle(kind: CoverKind): void {
    if (this.coverStyle === kind) return;
    this.coverStyle = kind;
    invoke('editor_note_cover', { style: kind }).catch((e) => void this.log(`could not keep the cover style: ${e}`));
  }

  /** A click on a rail group button: its remembered tool, or its menu when the group is current. */
  clickGroup(group: 'shapes' | 'focus' | 'cover'): void {
    if (!this.controlsEnabled()) return;
    if (groupOf(this.tool) === group) {
      this.railMenu = this.railMenu === group ? null : group;
      this.publish();
      return;
    }
    this.chooseTool(this.rememberedTool(group));
  }

  rememberedTool(group: 'shapes' | 'focus' | 'cover'): ToolId {
    return group === 'shapes' ? this.shapesTool : group === 'focus' ? this.focusTool : this.coverStyle;
  }

  controlsEnabled(): boolean {
    return this.hasPicture && !this.saving && !this.privateAsked;
  }

  // --- pointer -------------------------------------------------------------------------------

  private pressBlocked(e: MouseEvent): boolean {
    return e.button !== 0 || e.ctrlKey || this.saving || !this.hasPicture || this.privateAsked;
  }

  onCanvasDown = (e: MouseEvent): void => {
    if (e.button === 2) return;
    if (e.button === 0 && e.ctrlKey) {
      this.onContextMenu(e);
      return;
    }
    if (this.pressBlocked(e)) return;
    if (this.closeMenus()) return;
    e.preventDefault();
    commitText(this);
    this.popover = null;
    const p = this.pointOf(e);
    switch (this.tool) {
      case 'crop':
        pressCrop(this, p);
        break;
      case 'select':
        pressSelect(this, p);
        break;
      case 'text':
        openText(this, p);
        break;
      default:
        pressDraw(this, this.tool as MarkKind, p);
    }
    this.redraw();
  };

  onWindowMove = (e: MouseEvent): void => {
    if (!this.hasPicture) return;
    if (!this.gesture) {
      if (this.tool === 'select' && e.target === this.view) this.view.style.cursor = this.cursorAt(this.pointOf(e));
      return;
    }
    const p = this.pointOf(e);
    const g = this.gesture;
    if (g.kind === 'crop') this.crop = cropBox(g.anchor, p, e.shiftKey);
    else if (g.kind === 'draw') moveDraw(this, g, p, e.shiftKey, e.altKey);
    else moveSelect(this, p, e.shiftKey);
    this.redraw();
  };

  /** What a press in the select tool would grab: an end handle moves, a corner resizes. */
  private cursorAt(p: Point): string {
    const sel = this.selected();
    const h = sel ? nearestHandle(sel, p, this.screenToPicture(9), this.screenToPicture(6), this.measure) : null;
    if (!h) return '';
    if (h.id === 'from' || h.id === 'to') return 'move';
    return h.id === 0 || h.id === 2 ? 'nwse-resize' : 'nesw-resize';
  }

  onWindowUp = (): void => {
    const g = this.gesture;
    if (!g) return;
    this.gesture = null;
    if (g.kind === 'crop') releaseCrop(this);
    if (g.kind === 'draw') releaseDraw(this, g.mark, g.snapped);
    this.redraw();
  };

  onContextMenu = (e: MouseEvent): void => {
    e.preventDefault();
    if (this.saving || !this.hasPicture || this.sheetOpen || this.gesture || this.privateAsked) return;
    commitText(this);
    this.moreOpen = false;
    this.popover = null;
    this.pictureMenu = { x: e.clientX, y: e.clientY };
    this.publish();
  };

  /** Closes open menus; true when one was open (the press then does nothing else). */
  closeMenus(): boolean {
    const open = this.moreOpen || this.pictureMenu !== null || this.railMenu !== null;
    this.moreOpen = false;
    this.pictureMenu = null;
    this.railMenu = null;
    if (open) this.publish();
    return open;
  }

  onWheel = (e: WheelEvent): void => {
    if (!e.ctrlKey || this.saving || !this.hasPicture) return;
    e.preventDefault();
    this.setZoom(wheelZoom(this.zoomValue(), e.deltaY), { x: e.clientX, y: e.clientY });
  };

  /** The first press after the window was activated is swallowed, unless it moves the window. */
  onFocusChanged = (focused: boolean): void => {
    this.focused = focused;
    if (focused) this.focusedAt = performance.now();
    else {
      this.refocusing = true;
      this.pictureMenu = null;
    }
  };

  onCapturedDown = (e: MouseEvent): void => {
    if (e.button !== 0) return;
    // Only a window that lost focus swallows: its first focus, when it opens, is no activation.
    const fresh = this.refocusing && (!this.focused || performance.now() - this.focusedAt < FIRST_CLICK_MS);
    this.refocusing = false;
    if (!fresh || startsWindowMove(e.target)) return;
    this.focused = true;
    this.focusedAt = -Infinity;
    this.swallowClick = true;
    e.preventDefault();
    e.stopImmediatePropagation();
  };

  onCapturedClick = (e: MouseEvent): void => {
    if (!this.swallowClick) return;
    this.swallowClick = false;
    e.preventDefault();
    e.stopImmediatePropagation();
  };

  // --- keys ----------------------------------------------------------------------------------

  onKeyDown = (e: KeyboardEvent): void => {
    if (e.target === this.textField) return;
    if (e.key === 'Alt') this.setFreeHighlight(true);
    if (this.question && !this.saving) return this.questionKey(e);
    const active = document.activeElement as HTMLElement | null;
    const inField = !!active && active.tagName === 'INPUT' && (active as HTMLInputElement).type === 'text';
    const action = dispatchKey(e, {
      saving: this.saving,
      sheetOpen: this.sheetOpen,
      popoverOpen: this.popover !== null,
      menuOpen: this.moreOpen || this.railMenu !== null,
      pictureMenuOpen: this.pictureMenu !== null,
      inTextField: inField,
      hasPicture: this.hasPicture,
      tool: this.tool,
      hasSelection: this.selectedId !== null,
      gesture: this.gesture !== null,
      focusedButton: !!active && active.tagName === 'BUTTON' && active.matches(':focus-visible'),
      privateAsked: this.privateAsked,
      privatePanel: this.privatePanel !== null,
    });
    if (action.do === 'menu-key') {
      menuKeyDown(this, e);
      return;
    }
    if (action.do === 'none') return;
    e.preventDefault();
    switch (action.do) {
      case 'swallow':
        return;
      case 'sheet-close':
        this.sheetOpen = false;
        break;
      case 'sheet-toggle':
        this.sheetOpen = !this.sheetOpen;
        break;
      case 'popover-close':
        this.popover = null;
        break;
      case 'leave-field':
        active?.blur();
        break;
      case 'rotate':
        this.pictureMenu = null;
        rotate(this, action.q);
        break;
      case 'undo':
        this.undo();
        break;
      case 'redo':
        this.redo();
        break;
      case 'save':
        void output.saveDocument(this);
        break;
      case 'copy':
        void output.copy(this);
        break;
      case 'get-link':
        void this.link.press();
        break;
      case 'hide-private':
        this.hidePrivate();
        return;
      case 'private-cancel':
        cancelPrivate(this);
        return;
      case 'zoom-in':
        this.zoomIn();
        break;
      case 'zoom-out':
        this.zoomOut();
        break;
      case 'zoom-actual':
        this.zoomActual();
        break;
      case 'duplicate':
        duplicateSelected(this);
        break;
      case 'nudge':
        nudge(this, action.dx, action.dy, e.repeat);
        break;
      case 'apply-crop':
        applyCrop(this);
        break;
      case 'crop-escape':
        if (this.crop || this.gesture) {
          this.crop = null;
          this.gesture = null;
        } else this.chooseTool('select');
        break;
      case 'escape':
        this.escape();
        break;
      case 'delete':
        deleteSelected(this);
        break;
      case 'tool':
        this.chooseTool(action.tool);
        break;
      case 'open':
        void output.openPicture(this);
        return;
      case 'paste':
        void output.pastePicture(this);
        return;
    }
    this.redraw();
  };

  onKeyUp = (e: KeyboardEvent): void => {
    if (e.key.startsWith('Arrow')) this.nudging = false;
    if (e.key === 'Alt') this.setFreeHighlight(false);
  };

  /** Alt pressed or released during a highlight drag: snap again, or not, at the last point. */
  private setFreeHighlight(free: boolean): void {
    const g = this.gesture;
    if (g?.kind !== 'draw' || g.mark.kind !== 'highlight') return;
    snapDraw(this, g, free);
    this.redraw();
  }

  private escape(): void {
    if (this.backdrops.open) {
      this.backdrops.open = false;
      return;
    }
    const g = this.gesture;
    if (!g) {
      this.selectedId = null;
      return;
    }
    this.gesture = null;
    if ((g.kind === 'move' || g.kind === 'resize') && g.moved) this.undo();
    if (g.kind === 'crop') this.crop = null;
  }

  undo(): void {
    if (this.doc.undo()) this.afterRestore();
  }
  redo(): void {
    if (this.doc.redo()) this.afterRestore();
  }
  private afterRestore(): void {
    const spot = this.doc.marks.find((m) => m.kind === 'spotlight');
    if (spot) this.dim = Math.min(90, Math.max(20, spot.dim ?? 60));
    this.selectedId = null;
    this.crop = null;
    this.cropAnchor = null;
    this.backdrops.restored();
    this.refit();
  }

  removeAllMarks(): void {
    if (this.doc.marks.length === 0) return;
    this.doc.pushUndo();
    this.doc.marks = [];
    this.selectedId = null;
    this.moreOpen = false;
    this.notify('Removed all marks. Undo brings them back.');
    this.redraw();
  }

  deleteSelected(): void {
    deleteSelected(this);
    this.redraw();
  }

  applyCrop(): void {
    applyCrop(this);
    this.redraw();
  }

  rotate(q: 1 | -1): void {
    this.pictureMenu = null;
    rotate(this, q);
  }

  commitText(): void {
    commitText(this);
    this.redraw();
  }

  cancelText(): void {
    cancelText(this);
    this.redraw();
  }

  // --- ink bar -------------------------------------------------------------------------------

  /** Changes the selected mark as one undo step (or, during a slider drag, the drag's step). */
  private changeSelected(f: (m: Mark) => Mark, joinDrag: boolean): void {
    const i = this.doc.marks.findIndex((m) => m.id === this.selectedId);
    if (i < 0) return;
    if (joinDrag && this.sliderDrag) this.doc.markChanged();
    else {
      this.doc.pushUndo();
      if (joinDrag) this.sliderDrag = true;
    }
    this.doc.marks[i] = f(copyMark(this.doc.marks[i]));
  }

  shownInk(): string {
    const m = this.selected();
    return m && !isCover(m.kind) && m.kind !== 'spotlight' ? m.color : this.ink;
  }

  useInk(colour: string): void {
    const c = canonicalInk(colour);
    if (c.toLowerCase() !== this.shownInk().toLowerCase()) {
      this.ink = c;
      this.changeSelected((m) => ({ ...m, color: c }), false);
    }
    if (!presetOf(c)) {
      invoke<string[]>('editor_note_ink', { code: c })
        .then((inks) => {
          this.recentInks = inks;
          this.publish();
        })
        .catch((e) => void this.log(`could not keep the recent colour: ${e}`));
    }
    this.redraw();
  }

  chooseSwatch(colour: string): void {
    this.ink = colour;
    this.changeSelected((m) => ({ ...m, color: colour }), false);
    this.redraw();
  }

  setLineWidth(v: number): void {
    this.lineWidth = v;
    this.changeSelected((m) => ({ ...m, width: v }), true);
    this.redraw();
  }

  setStrength(v: number): void {
    this.strength = Math.min(10, Math.max(1, Math.round(v)));
    const sel = this.selected();
    if (sel && (sel.kind === 'blur' || sel.kind === 'pixelate'))
      this.changeSelected((m) => ({ ...m, strength: this.strength }), true);
    this.redraw();
  }

  setDim(v: number): void {
    this.dim = Math.min(90, Math.max(20, Math.round(v)));
    if (this.doc.marks.some((m) => m.kind === 'spotlight')) {
      if (this.sliderDrag) this.doc.markChanged();
      else {
        this.doc.pushUndo();
        this.sliderDrag = true;
      }
      this.doc.marks = this.doc.marks.map((m) => (m.kind === 'spotlight' ? { ...m, dim: this.dim } : m));
    }
    this.redraw();
  }

  endSliderDrag = (): void => {
    this.sliderDrag = false;
  };

  setBubbleZoom(z: number): void {
    this.bubbleZoom = z;
    const sel = this.selected();
    if (sel?.kind === 'magnify' && sel.zoom !== z) this.changeSelected((m) => changeZoom(m, z, this.canvasBounds()), false);
    this.redraw();
  }

  chooseCover(kind: CoverKind): void {
    this.storeCoverStyle(kind);
    const sel = this.selected();
    if (sel && isCover(sel.kind)) {
      if (sel.kind !== kind)
        this.changeSelected((m) => {
          const next: Mark = { ...m, kind };
          if (kind === 'redact') delete next.strength;
          else next.strength = m.strength ?? this.strength;
          return next;
        }, false);
    } else this.chooseTool(kind);
    this.redraw();
  }

  // --- output --------------------------------------------------------------------------------

  save = (): Promise<void> => output.saveDocument(this);
  copy = (): Promise<void> => output.copy(this);

  /** A pointer gesture in progress ends as if the button came up. */
  endGesture(): void {
    this.onWindowUp();
  }

  /** The edited picture as a PNG file, after the picture queue. */
  private async picture(): Promise<ArrayBuffer> {
    await this.queue.tail;
    return this.exportFile(this.composition());
  }

  /** The event capture-changed: reloads, or after a save that is running. */
  captureChanged(): Promise<boolean> {
    if (this.saving) {
      this.pendingReload = true;
      return Promise.resolve(false);
    }
    return this.loadCapture();
  }

  // --- the close and takeover questions -----------------------------------------------------

  private setQuestion(q: Question | null): void {
    if (q && (this.privateAsked || this.privatePanel)) cancelPrivate(this);
    const wasTakeover = this.question?.kind === 'takeover';
    this.question = q;
    const isTakeover = q?.kind === 'takeover';
    if (wasTakeover || isTakeover) void invoke('editor_asking', { asking: isTakeover }).catch(() => {});
    this.publish();
  }

  /** The core offers another capture in place of this one. */
  askTakeover(request: Takeover): void {
    if (this.textEntry) this.commitText();
    if (this.saving) {
      this.pendingTakeover = request;
      return;
    }
    if (!this.doc.reported) {
      if (this.question) this.setQuestion(null);
      void this.openTaken(request.capture_id, takeoverTexts(request.from).opened);
      return;
    }
    this.sheetOpen = false;
    this.closeMenus();
    this.setQuestion({ kind: 'takeover', request, waiting: this.link.busy });
  }

  /** A takeover that waited for the page's upload is asked again now. */
  private uploadSettled(): void {
    const q = this.question;
    if (q?.kind === 'takeover' && q.waiting) this.askTakeover(q.request);
  }

  /** The window's close button was pressed while the core holds the page unsaved. */
  askClose(): void {
    if (this.link.busy) {
      this.notify('Still uploading. One moment', 2000);
      return;
    }
    if (this.saving || this.question) return;
    if (this.doc.reported) {
      this.sheetOpen = false;
      this.closeMenus();
      this.setQuestion({ kind: 'close' });
    } else {
      void this.closeEditor();
    }
  }

  answer(a: Answer): void {
    const q = this.question;
    if (!q || !accepts(q, a)) return;
    this.setQuestion(null);
    if (a === 'keep') return;
    if (q.kind === 'close') {
      if (a === 'discard') void this.closeEditor();
      else void output.saveDocument(this);
      return;
    }
    if (a === 'discard') void this.openTaken(q.request.capture_id, takeoverTexts(q.request.from).opened);
    else void output.saveDocument(this, q.request);
  }

  /** Takes the offered capture from the core and shows it, then the message. */
  async openTaken(id: number | null, message: string, ms = 1800): Promise<void> {
    try {
      const taken = await invoke<number>('editor_take', { captureId: id });
      this.doc.forgetReported();
      if (await this.loadCapture(taken)) this.notify(message, ms);
    } catch (e) {
      this.notify(`Couldn’t open the new capture. ${e}`, 6000);
    }
  }

  openedText(request: Takeover): string {
    return takeoverTexts(request.from).opened;
  }

  /**
   * Closes the window once the primary button has been up a moment, so that its release cannot
   * land in the window below. False when the core kept it open (an upload runs); a failure is
   * thrown when `report`, else logged.
   */
  async closeEditor(report = false): Promise<boolean> {
    await this.release?.released();
    try {
      return await invoke<boolean>('editor_close');
    } catch (e) {
      if (report) throw e;
      void this.log(`could not close the editor: ${e}`);
      return false;
    }
  }

  private questionKey(e: KeyboardEvent): void {
    const q = this.question!;
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.ed-question button')];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const act = questionKey(q, keyName(e), e.shiftKey, at < 0 ? null : at);
    if (act.do === 'button') return;
    e.preventDefault();
    if (act.do === 'answer') this.answer(act.answer);
    else if (act.do === 'focus') buttons[act.index]?.focus();
  }
}

export { GROUPS };
