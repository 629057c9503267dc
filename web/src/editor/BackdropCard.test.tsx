import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { BackdropCard } from './BackdropCard';
import { EditorPage, type PictureBitmap } from './editor';
import type { PageWindow } from '../shared/window';

function shown(fill: (ed: EditorPage) => void): HTMLElement {
  const ed = new EditorPage({ setTitle: async () => null } as unknown as PageWindow);
  ed.doc.load({ width: 1000, height: 600, close() {} } as unknown as PictureBitmap);
  ed.backdrops.open = true;
  fill(ed);
  const host = document.createElement('div');
  render(<BackdropCard ed={ed} />, host);
  return host;
}

const button = (host: HTMLElement, label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);

describe('the backdrop card', () => {
  it('while there is no backdrop: the empty note, Teal’s padding shown and the frame controls off', () => {
    const host = shown(() => {});
    expect(host.textContent).toContain('Save a backdrop you make and it waits here.');
    expect(host.querySelector('output')!.textContent).toBe('42 px');
    const controls = [...host.querySelectorAll<HTMLInputElement | HTMLButtonElement>('input[type=range], input[role=switch], [aria-label=Shape] button')];
    expect(controls.length).toBe(7);
    expect(controls.every((c) => c.disabled)).toBe(true);
    expect(button(host, 'Backdrop 1')!.dataset.tip).toBe('Use backdrop 1');
  });

  it('at six kept backdrops the make-your-own swatch is gone; each swatch can be removed by its label', () => {
    const host = shown((ed) => {
      ed.backdrops.yours = Array.from({ length: 6 }, (_, i) => ({ kind: 'color', color: `#00000${i}` }));
    });
    expect(button(host, 'Make your own backdrop')).toBeNull();
    expect(button(host, 'Remove Colour #000005')).not.toBeNull();
  });

  it('a left field with a bad code shows how a code looks', () => {
    const host = shown((ed) => {
      ed.backdrops.maker = { ...ed.backdrops.maker, open: true, hex: '#12', hexLeft: true };
    });
    expect(host.textContent).toContain('Use a code like #0E7490');
    expect(host.querySelector<HTMLButtonElement>('.ed-bd-maker > button.ed-button')!.disabled).toBe(true);
  });
});
