// Inks, colour picks, the hex field's rules and the light-colour test of step numbers.

export interface Ink {
  name: string;
  token: string;
  value: string;
}

export const INKS: readonly Ink[] = [
  { name: 'Red', token: 'red', value: '#ef4444' },
  { name: 'Amber', token: 'amber', value: '#f59e0b' },
  { name: 'Green', token: 'green', value: '#22c55e' },
  { name: 'Blue', token: 'blue', value: '#3b82f6' },
  { name: 'Violet', token: 'violet', value: '#a855f7' },
  { name: 'Pink', token: 'pink', value: '#ec4899' },
  { name: 'White', token: 'white', value: '#ffffff' },
  { name: 'Ink', token: 'black', value: '#111111' },
];

export const DEFAULT_INK = '#ef4444';

export const COLOUR_PICKS: readonly { name: string; value: string }[] = [
  ...INKS.map((i) => ({ name: i.name, value: i.value.toUpperCase() })),
  { name: 'Paper white', value: '#FAF8F5' },
  { name: 'Light grey', value: '#E4E4E7' },
  { name: 'Mid grey', value: '#A1A1AA' },
  { name: 'Near black', value: '#1C1C1F' },
  { name: 'Deep blue', value: '#1E3A8A' },
  { name: 'Deep green', value: '#14532D' },
  { name: 'Warm sand', value: '#E7D8BF' },
  { name: 'Soft pink', value: '#F9C6D3' },
];

/** The preset a colour names (ignoring case), or undefined. */
export const presetOf = (colour: string) => INKS.find((i) => i.value.toLowerCase() === colour.toLowerCase());

/** A preset colour becomes the preset's own value; others pass unchanged. */
export const canonicalInk = (colour: string) => presetOf(colour)?.value ?? colour;

/** A 3- or 6-digit code (optional "#", any case) as "#RRGGBB", or null. */
export function normaliseHex(text: string): string | null {
  const t = text.trim().replace(/^#/, '');
  if (/^[0-9a-f]{6}$/i.test(t)) return `#${t.toUpperCase()}`;
  if (/^[0-9a-f]{3}$/i.test(t)) return `#${[...t].map((c) => c + c).join('').toUpperCase()}`;
  return null;
}

/** While typing: a complete 6-digit code is used at once. */
export function typedCode(text: string): string | null {
  const t = text.trim().replace(/^#/, '');
  return /^[0-9a-f]{6}$/i.test(t) ? `#${t.toUpperCase()}` : null;
}

/** Whether the hex field shows "Use a code like #0E7490". */
export function hexError(text: string, left: boolean): boolean {
  const t = text.trim();
  if (t === '') return false;
  if (/[^#0-9a-f]/i.test(t)) return true;
  return normaliseHex(t) === null && (left || t.length >= 7);
}

/** Relative luminance above 0.6; anything that is not a 3- or 6-digit code counts as dark. */
export function isLightColour(colour: string): boolean {
  const t = colour.replace(/^#/, '');
  let hex: string;
  if (/^[0-9a-f]{6}$/i.test(t)) hex = t;
  else if (/^[0-9a-f]{3}$/i.test(t)) hex = [...t].map((c) => c + c).join('');
  else return false;
  const lin = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(0) + 0.7152 * lin(2) + 0.0722 * lin(4) > 0.6;
}

export const stepNumberColour = (colour: string) => (isLightColour(colour) ? '#111318' : '#fff');
