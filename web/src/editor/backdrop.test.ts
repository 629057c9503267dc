import { describe, expect, it } from 'vitest';
import { backdropGeometry } from './backdrop';
import { INITIAL_BACKDROP, type BackdropSetting } from './document';

const teal = (extra: Partial<BackdropSetting> = {}): BackdropSetting => ({ ...INITIAL_BACKDROP, id: 'teal', ...extra });

describe('backdrop geometry', () => {
  it.each([
    ['teal 0.07', teal(), 1000, 600, { width: 1084, height: 684, padX: 42, padY: 42, radius: 12 }],
    ['teal 16:9', teal({ ratio: 1 }), 1000, 600, { width: 1216, height: 684, padX: 108, padY: 42 }],
    ['1:1 tall', teal({ ratio: 3, padding: 0.25 }), 300, 2000, { width: 2150, height: 2150, padX: 925, padY: 75 }],
    ['small radius', teal(), 100, 100, { radius: 4 }],
    ['large radius', teal(), 5000, 5000, { radius: 48 }],
    ['none', { ...INITIAL_BACKDROP, ratio: 1 }, 1000, 600, { width: 1000, height: 600, padX: 0, radius: 0, shadow: null }],
  ] as const)('%s', (_n, setting, w, h, want) => {
    expect(backdropGeometry(setting, w, h)).toMatchObject(want);
  });
});
