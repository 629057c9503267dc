// The user's own backdrops ("Yours") and the maker that makes them: the saved values the core
// keeps, reading them back safely, their labels and swatches, and the maker's state. Pure.

export const MAX_YOURS = 6;

export type SavedBackdrop =
  | { kind: 'color'; color: string }
  | { kind: 'gradient'; from: string; to: string; dir: 0 | 1 | 2 | 3 }
  | { kind: 'picture'; picture: string; name: string; thumb: string };

/** The 16 colour picks of the maker, in their order. */
export const PICKS: { name: string; color: string }[] = [
  { name: 'Red', color: '#EF4444' },
  { name: 'Amber', color: '#F59E0B' },
  { name: 'Green', color: '#22C55E' },
  { name: 'Blue', color: '#3B82F6' },
  { name: 'Violet', color: '#A855F7' },
  { name: 'Pink', color: '#EC4899' },
  { name: 'White', color: '#FFFFFF' },
  { name: 'Ink', color: '#111111' },
  { name: 'Paper white', color: '#FAF8F5' },
  { name: 'Light grey', color: '#E4E4E7' },
  { name: 'Mid grey', color: '#A1A1AA' },
  { name: 'Near black', color: '#1C1C1F' },
  { name: 'Deep blue', color: '#1E3A8A' },
  { name: 'Deep green', color: '#14532D' },
  { name: 'Warm sand', color: '#E7D8BF' },
  { name: 'Soft pink', color: '#F9C6D3' },
];

export const DIRECTIONS = ['Down', 'Right', 'Down and right', 'Up and right'];
export const DIR_ANGLES = [180, 90, 135, 45];

const THUMB = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;
const PICTURE_ID = /^[0-9a-f]{32}$/;

/** A 3- or 6-digit hexadecimal code, "#" optional, as upper-case "#RRGGBB"; null otherwise. */
export function normalHex(text: string): string | null {
  const m = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(text);
  if (!m) return null;
  const d = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return '#' + d.toUpperCase();
}

/** A complete 6-digit code while typing ("#" optional), applied at once; null otherwise. */
export function typedHex(text: string): string | null {
  return /^#?[0-9a-fA-F]{6}$/.test(text) ? normalHex(text) : null;
}

/** Whether the hex field shows its error. */
export function hexFieldError(text: string, left: boolean): boolean {
  return normalHex(text) === null && (left || text.length >= 7);
}

export const validThumb = (thumb: unknown): thumb is string => typeof thumb === 'string' && THUMB.test(thumb);

/** A list received from the core, read so that nothing malformed reaches the page. */
export function sanitiseSaved(value: unknown): SavedBackdrop[] {
  if (!Array.isArray(value)) return [];
  const out: SavedBackdrop[] = [];
  for (const e of value) {
    if (out.length >= MAX_YOURS) break;
    if (typeof e !== 'object' || e === null || Array.isArray(e)) continue;
    const v = e as Record<string, unknown>;
    if (v.kind === 'color') {
      const color = typeof v.color === 'string' ? normalHex(v.color) : null;
      if (color) out.push({ kind: 'color', color });
    } else if (v.kind === 'gradient') {
      const from = typeof v.from === 'string' ? normalHex(v.from) : null;
      const to = typeof v.to === 'string' ? normalHex(v.to) : null;
      if (from && to && (v.dir === 0 || v.dir === 1 || v.dir === 2 || v.dir === 3)) out.push({ kind: 'gradient', from, to, dir: v.dir });
    } else if (v.kind === 'picture') {
      if (typeof v.picture === 'string' && PICTURE_ID.test(v.picture) && validThumb(v.thumb)) {
        const name = typeof v.name === 'string' && v.name !== '' ? v.name : 'Picture';
        out.push({ kind: 'picture', picture: v.picture, name, thumb: v.thumb });
      }
    }
  }
  return out;
}

/** Whether two values are the same backdrop. */
export function sameBackdrop(a: unknown, b: unknown): boolean {
  const x = a as Partial<Record<string, unknown>> | null | undefined;
  const y = b as Partial<Record<string, unknown>> | null | undefined;
  if (!x || !y || x.kind !== y.kind) return false;
  if (x.kind === 'color') return x.color === y.color;
  if (x.kind === 'gradient') return x.from === y.from && x.to === y.to && x.dir === y.dir;
  if (x.kind === 'picture') return x.picture === y.picture;
  return false;
}

export function labelOf(s: SavedBackdrop): string {
  if (s.kind === 'color') return `Colour ${s.color}`;
  if (s.kind === 'gradient') return `Gradient ${s.from} to ${s.to}`;
  return s.name || 'Picture';
}

/** The CSS background of a swatch. */
export function swatchOf(s: SavedBackdrop): string {
  if (s.kind === 'color') return s.color;
  if (s.kind === 'gradient') return `linear-gradient(${DIR_ANGLES[s.dir]}deg,${s.from},${s.to})`;
  return validThumb(s.thumb) ? `url("${s.thumb}") center/cover` : 'var(--tk-placeholder)';
}

export interface MakerPicture {
  key: string;
  name: string;
  thumb: string;
}

export interface BackdropMaker {
  open: boolean;
  kind: 'color' | 'gradient' | 'picture';
  color: string;
  from: string;
  to: string;
  edit: 'from' | 'to';
  dir: 0 | 1 | 2 | 3;
  hex: string;
  hexLeft: boolean;
  picture: MakerPicture | null;
  pictureError: string | null;
  made: boolean;
  saved: boolean;
}

export const initialMaker = (): BackdropMaker => ({
  open: false,
  kind: 'color',
  color: '#0E7490',
  from: '#0E7490',
  to: '#4338CA',
  edit: 'from',
  dir: 2,
  hex: '#0E7490',
  hexLeft: false,
  picture: null,
  pictureError: null,
  made: false,
  saved: false,
});

/** The colour the hex field edits: the colour, or the gradient's stop being edited. */
export function editedColour(m: BackdropMaker): string {
  return m.kind === 'gradient' ? (m.edit === 'from' ? m.from : m.to) : m.color;
}

/** The maker with its edited colour set (the field then shows it). */
export function withColour(m: BackdropMaker, color: string): BackdropMaker {
  const next = m.kind === 'gradient' ? { ...m, [m.edit]: color } : { ...m, color };
  return { ...next, hex: color, hexLeft: false, made: true };
}

/**
 * What the maker makes: a colour or gradient once made, a picture once chosen (with the key of
 * its bitmap in place of a kept id until it is kept); null otherwise.
 */
export function makerValue(m: BackdropMaker): SavedBackdrop | null {
  if (m.kind === 'picture') {
    return m.picture ? { kind: 'picture', picture: m.picture.key, name: m.picture.name, thumb: m.picture.thumb } : null;
  }
  if (!m.made) return null;
  if (m.kind === 'color') return { kind: 'color', color: m.color };
  return { kind: 'gradient', from: m.from, to: m.to, dir: m.dir };
}

/** Yours with a value added: unchanged when the same backdrop is there or Yours is full. */
export function addToYours(yours: SavedBackdrop[], value: SavedBackdrop): { list: SavedBackdrop[]; added: boolean } {
  if (yours.some((y) => sameBackdrop(y, value)) || yours.length >= MAX_YOURS) return { list: yours, added: false };
  return { list: [...yours, value], added: true };
}

/** The padding in pixels a padding fraction gives for a picture (what Teal would give while "none"). */
export function paddingPixels(padding: number, w: number, h: number): number {
  return Math.round(Math.min(w, h) * Math.min(0.25, Math.max(0.01, padding)));
}
