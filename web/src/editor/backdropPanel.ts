// The backdrop panel's controller: presets, shape, padding, corners and shadow as undoable
// changes of the document's backdrop; "Yours" kept in the core; the maker of colours, gradients
// and pictures; and the cache of decoded backdrop pictures.
import { invoke, invokeBytes } from '../shared/ipc';
import type { BackdropId, BackdropSetting } from './document';
import type { EditorPage } from './editor';
import {
  addToYours,
  editedColour,
  initialMaker,
  labelOf,
  makerValue,
  normalHex,
  sameBackdrop,
  sanitiseSaved,
  typedHex,
  withColour,
  MAX_YOURS,
  type BackdropMaker,
  type SavedBackdrop,
} from './backdrops';

export const MAX_PICTURE_FILE = 40 * 1024 * 1024;
const MAX_EDGE = 3840;
const THUMB_EDGE = 128;
const ERROR_MS = 6000;
export const PICTURE_TYPES = 'image/png,image/jpeg,image/webp,image/heic,image/heif';

type Picture = ImageBitmap | HTMLCanvasElement;

export class BackdropPanel {
  open = false;
  yours: SavedBackdrop[] = [];
  maker: BackdropMaker = initialMaker();
  saving = false;
  private cache = new Map<string, Picture>();
  private localCounter = 1;
  private savedTimer: ReturnType<typeof setTimeout> | undefined;
  private paddingDrag = false;

  constructor(private ed: EditorPage) {}

  /** At page start: Yours from the core. */
  async load(): Promise<void> {
    try {
      this.yours = sanitiseSaved(await invoke('backdrops_load'));
    } catch (e) {
      this.yours = [];
      void this.ed.log(`the saved backdrops could not be read: ${e}`);
    }
    this.ed.publish();
  }

  /** A capture loaded: the panel and the maker close; only the maker's picture stays cached. */
  captureLoaded(): void {
    this.open = false;
    this.maker = { ...this.maker, open: false, saved: false, hexLeft: false, pictureError: null };
    clearTimeout(this.savedTimer);
    const keep = this.maker.picture?.key;
    for (const [key, bitmap] of this.cache) {
      if (key === keep) continue;
      if ('close' in bitmap) bitmap.close();
      this.cache.delete(key);
    }
  }

  get setting(): BackdropSetting {
    return this.ed.doc.backdrop;
  }

  /** The decoded picture of the current backdrop, when it is a cached picture. */
  picture(): Picture | undefined {
    const c = this.setting.custom as SavedBackdrop | undefined;
    return this.setting.id === 'custom' && c?.kind === 'picture' ? this.cache.get(c.picture) : undefined;
  }

  pressed(): boolean {
    return this.open || this.setting.id !== 'none';
  }

  toggle(): void {
    if (this.ed.tool === 'crop') this.ed.chooseTool('select');
    this.open = !this.open;
    this.ed.redraw();
  }

  close(): void {
    this.open = false;
    this.ed.publish();
  }

  private change(next: Partial<BackdropSetting>, join = false): void {
    if (join) this.ed.doc.markChanged();
    else this.ed.doc.pushUndo();
    this.ed.doc.backdrop = { ...this.ed.doc.backdrop, ...next };
    this.ed.refit();
  }

  choosePreset(id: BackdropId): void {
    if (this.setting.id !== id) this.change({ id });
  }

  chooseRatio(ratio: 0 | 1 | 2 | 3): void {
    if (this.setting.id !== 'none' && this.setting.ratio !== ratio) this.change({ ratio });
  }

  setPadding(perMille: number): void {
    if (this.setting.id === 'none') return;
    this.change({ padding: perMille / 1000 }, this.paddingDrag);
    this.paddingDrag = true;
  }

  endPaddingDrag = (): void => {
    this.paddingDrag = false;
  };

  toggleRounded(): void {
    if (this.setting.id !== 'none') this.change({ rounded: !this.setting.rounded });
  }

  toggleShadow(): void {
    if (this.setting.id !== 'none') this.change({ shadow: !this.setting.shadow });
  }

  /** Makes a value the custom backdrop unless it already is. */
  private apply(value: SavedBackdrop | null): void {
    if (!value) return;
    if (this.setting.id === 'custom' && sameBackdrop(this.setting.custom, value)) return;
    this.change({ id: 'custom', custom: { ...value } });
  }

  private makerChanged(next: BackdropMaker, apply = true): void {
    clearTimeout(this.savedTimer);
    this.maker = { ...next, saved: false };
    if (apply) this.apply(makerValue(this.maker));
    this.ed.publish();
  }

  async chooseSaved(s: SavedBackdrop): Promise<void> {
    if (s.kind !== 'picture') return this.apply(s);
    const generation = this.ed.doc.loadGeneration;
    if (!this.cache.has(s.picture)) {
      try {
        const bytes = await invokeBytes('backdrop_picture', { id: s.picture });
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        if (this.cache.has(s.picture)) bitmap.close();
        else this.cache.set(s.picture, bitmap);
      } catch (e) {
        this.ed.notify('That picture could not be opened.', ERROR_MS);
        void this.ed.log(`That picture could not be opened. ${e}`);
        return;
      }
    }
    if (generation === this.ed.doc.loadGeneration && !this.ed.saving) this.apply(s);
  }

  async remove(index: number): Promise<void> {
    const before = this.yours;
    this.yours = before.filter((_, i) => i !== index);
    this.ed.publish();
    try {
      await invoke('backdrops_save', { items: this.yours });
      this.ed.notify('Removed from Yours', 1800);
    } catch (e) {
      this.yours = before;
      this.ed.notify('Could not remove it from Yours.', ERROR_MS);
      void this.ed.log(`Could not remove it from Yours. ${e}`);
    }
  }

  toggleMaker(): void {
    const open = !this.maker.open;
    this.maker = { ...this.maker, open };
    if (open) this.apply(makerValue(this.maker));
    this.ed.publish();
  }

  makerKind(kind: BackdropMaker['kind']): void {
    const m = { ...this.maker, kind, hexLeft: false };
    m.hex = editedColour(m);
    if (kind !== 'picture') m.made = true;
    this.makerChanged(m);
  }

  pick(color: string): void {
    this.makerChanged(withColour(this.maker, color));
  }

  typeHex(text: string): void {
    const hex = text.slice(0, 7);
    const code = typedHex(hex);
    if (code) this.makerChanged({ ...withColour(this.maker, code), hex: code });
    else {
      this.maker = { ...this.maker, hex };
      this.ed.publish();
    }
  }

  leaveHex(): void {
    const code = normalHex(this.maker.hex);
    if (!code) {
      this.maker = { ...this.maker, hexLeft: true };
      this.ed.publish();
    } else if (code !== editedColour(this.maker)) {
      this.makerChanged(withColour(this.maker, code));
    } else {
      this.maker = { ...this.maker, hex: code, hexLeft: false };
      this.ed.publish();
    }
  }

  chooseStop(edit: 'from' | 'to'): void {
    this.maker = { ...this.maker, edit, hex: edit === 'from' ? this.maker.from : this.maker.to, hexLeft: false };
    this.ed.publish();
  }

  chooseDir(dir: 0 | 1 | 2 | 3): void {
    this.makerChanged({ ...this.maker, dir, made: true });
  }

  async choosePicture(file: File): Promise<void> {
    const generation = this.ed.doc.loadGeneration;
    if (file.size > MAX_PICTURE_FILE) {
      this.maker = { ...this.maker, pictureError: 'This picture is too big for a backdrop. Choose one under 40 MB.' };
      return this.ed.publish();
    }
    let decoded: ImageBitmap;
    try {
      decoded = await createImageBitmap(file);
    } catch (e) {
      this.maker = { ...this.maker, pictureError: 'This file cannot be used as a backdrop. Choose a PNG or JPEG picture.' };
      void this.ed.log(`a backdrop picture could not be read: ${e}`);
      return this.ed.publish();
    }
    const picture = scaledDown(decoded, MAX_EDGE);
    if (picture !== decoded) decoded.close();
    const key = `local-${this.localCounter++}`;
    this.cache.set(key, picture);
    const thumb = jpegOverWhite(scaledDown(picture, THUMB_EDGE, false), 0.8) ?? '';
    const next = { ...this.maker, kind: 'picture' as const, picture: { key, name: file.name, thumb }, pictureError: null, made: true };
    const applies = generation === this.ed.doc.loadGeneration && !this.ed.saving;
    this.makerChanged(next, applies);
  }

  canSave(): boolean {
    return this.yours.length < MAX_YOURS && makerValue(this.maker) !== null && (this.maker.kind === 'picture' || this.maker.made);
  }

  async saveToYours(): Promise<void> {
    if (this.saving || !this.canSave()) return;
    this.saving = true;
    this.ed.publish();
    try {
      let value = makerValue(this.maker)!;
      if (value.kind === 'picture') {
        const key = value.picture;
        if (!this.yours.some((y) => y.kind === 'picture' && y.picture === key)) value = { ...value, picture: await this.keepPicture(key) };
      }
      const { list, added } = addToYours(this.yours, value);
      if (added) this.yours = sanitiseSaved(await invoke('backdrops_save', { items: list }));
      this.maker = { ...this.maker, saved: true, open: this.maker.open && this.yours.length < MAX_YOURS };
      clearTimeout(this.savedTimer);
      this.savedTimer = setTimeout(() => {
        this.maker = { ...this.maker, saved: false };
        this.ed.publish();
      }, 1400);
    } catch (e) {
      this.ed.notify('Could not save it to Yours.', ERROR_MS);
      void this.ed.log(`Could not save it to Yours. ${e}`);
    } finally {
      this.saving = false;
      this.ed.publish();
    }
  }

  /** Sends a chosen picture to the core; its new id replaces the key everywhere. */
  private async keepPicture(key: string): Promise<string> {
    const bitmap = this.cache.get(key);
    if (!bitmap) throw new Error('the picture is no longer open');
    const jpeg = await jpegBlob(bitmap);
    if (!jpeg) throw new Error('the picture could not be written');
    const id = await invoke<string>('backdrop_picture_put', await jpeg.arrayBuffer());
    this.cache.delete(key);
    this.cache.set(id, bitmap);
    if (this.maker.picture?.key === key) this.maker = { ...this.maker, picture: { ...this.maker.picture, key: id } };
    const rekeyed = (b: BackdropSetting): BackdropSetting => {
      const c = b.custom as SavedBackdrop | undefined;
      return b.id === 'custom' && c?.kind === 'picture' && c.picture === key ? { ...b, custom: { ...c, picture: id } } : b;
    };
    const doc = this.ed.doc;
    doc.backdrop = rekeyed(doc.backdrop);
    for (const e of [...doc.undoStack, ...doc.redoStack]) e.backdrop = rekeyed(e.backdrop);
    return id;
  }

  /** After undo or redo: a custom colour or gradient goes back into the maker. */
  restored(): void {
    const c = this.setting.custom as SavedBackdrop | undefined;
    if (this.setting.id !== 'custom' || !c) return;
    if (c.kind === 'color') this.maker = { ...this.maker, kind: 'color', color: c.color, hex: c.color, hexLeft: false, made: true };
    else if (c.kind === 'gradient') {
      const m = { ...this.maker, kind: 'gradient' as const, from: c.from, to: c.to, dir: c.dir, hexLeft: false, made: true };
      this.maker = { ...m, hex: editedColour(m) };
    }
  }

  labelOf = labelOf;
}

function canvasOf(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = Math.max(1, w);
  c.height = Math.max(1, h);
  return c;
}

/** The picture scaled down (high quality) to at most `edge` on its longest side. */
function scaledDown(p: Picture, edge: number, keepSmall = true): Picture {
  const f = Math.min(1, edge / Math.max(p.width, p.height));
  if (f === 1 && keepSmall) return p;
  const c = canvasOf(Math.round(p.width * f), Math.round(p.height * f));
  const ctx = c.getContext('2d')!;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(p, 0, 0, c.width, c.height);
  return c;
}

function overWhite(p: Picture): HTMLCanvasElement {
  const c = canvasOf(p.width, p.height);
  const ctx = c.getContext('2d')!;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, c.width, c.height);
  ctx.drawImage(p, 0, 0);
  return c;
}

function jpegOverWhite(p: Picture, quality: number): string | null {
  const url = overWhite(p).toDataURL('image/jpeg', quality);
  return url.startsWith('data:image/jpeg;base64,') ? url : null;
}

function jpegBlob(p: Picture): Promise<Blob | null> {
  return new Promise((resolve) => overWhite(p).toBlob((b) => resolve(b), 'image/jpeg', 0.92));
}
