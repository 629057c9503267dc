import { describe, expect, it } from 'vitest';
import { canonicalInk, hexError, isLightColour, normaliseHex, stepNumberColour, typedCode } from './inks';

describe('hex field', () => {
  it.each([
    // text, used while typing, used on leaving, error while typing, error after leaving
    ['#12a', null, '#1122AA', false, false],
    ['12a', null, '#1122AA', false, false],
    ['#12g', null, null, true, true],
    ['#12345', null, null, false, true],
    ['#1234567', null, null, true, true],
    ['#0e7490', '#0E7490', '#0E7490', false, false],
    ['  ', null, null, false, false],
  ])('%j', (text, typed, left, errTyping, errLeft) => {
    expect(typedCode(text)).toBe(typed);
    expect(normaliseHex(text)).toBe(left);
    expect(hexError(text, false)).toBe(errTyping);
    expect(hexError(text, true)).toBe(errLeft);
  });

  it('a preset in any case becomes the preset value; others pass', () => {
    expect(canonicalInk('#EF4444')).toBe('#ef4444');
    expect(canonicalInk('#FAF8F5')).toBe('#FAF8F5');
  });
});

describe('step number colour by luminance', () => {
  it.each([
    ['#ffffff', true, '#111318'],
    ['fff', true, '#111318'],
    ['#FAF8F5', true, '#111318'],
    ['#ef4444', false, '#fff'],
    ['#f59e0b', false, '#fff'], // amber: luminance ≈ 0.42
    ['#E4E4E7', true, '#111318'],
    ['#A1A1AA', false, '#fff'], // ≈ 0.36
    ['red', false, '#fff'],
    ['#12345', false, '#fff'],
  ])('%s', (colour, light, number) => {
    expect(isLightColour(colour)).toBe(light);
    expect(stepNumberColour(colour)).toBe(number);
  });
});
