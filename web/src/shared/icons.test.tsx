import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { ICON_NAMES, iconMarkup } from './icons';
import { Icon } from './Icon';

const NAMES = `arrow backdrop blur busy camera check chevron-down chevron-left chevron-right chevron-up close copy corners
crop crosshair cursor display edit ellipse ellipsis error folder gif grip highlight info key keyboard line link lock magnifier
magnify mark maximize measure mic minimize ocr padding pause pen pin pixelate play plus power private record rectangle redact
redo refresh report reveal rotate-left rotate-right save shadow share sliders sound spotlight step stop storage stroke swatch
text timer trash trim undo upload video warning window`.split(/\s+/);

const SOLID = ['backdrop', 'blur', 'cursor', 'gif', 'mark', 'padding', 'pixelate', 'play', 'private', 'record', 'redact', 'stop', 'swatch'];
const DOTS = ['ellipsis', 'grip', 'info', 'keyboard', 'report', 'warning'];
const OWN_WIDTH = ['ellipsis', 'grip', 'highlight', 'keyboard', 'pause', 'shadow', 'stroke'];
const FAINT = ['crosshair', 'record', 'shadow', 'spotlight'];

function shapes(name: string): Element[] {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.innerHTML = iconMarkup(name)!;
  return [...svg.children];
}
const iconsWith = (test: (el: Element) => boolean) => NAMES.filter((n) => shapes(n).some(test));

describe('the icon set', () => {
  it('holds the 77 names in order', () => {
    expect(ICON_NAMES).toEqual(NAMES);
  });

  it('draws only paths, rectangles, circles and ellipses inside the 16 × 16 grid', () => {
    for (const name of NAMES) {
      const els = shapes(name);
      expect(els.length, name).toBeGreaterThan(0);
      for (const el of els) {
        expect(['path', 'rect', 'circle', 'ellipse'], name).toContain(el.tagName.toLowerCase());
        const n = (a: string) => Number(el.getAttribute(a) ?? 0);
        const [x0, y0, x1, y1] =
          el.tagName === 'rect'
            ? [n('x'), n('y'), n('x') + n('width'), n('y') + n('height')]
            : el.tagName === 'path'
              ? [0, 0, 0, 0]
              : [n('cx') - n('r') - n('rx'), n('cy') - n('r') - n('ry'), n('cx') + n('r') + n('rx'), n('cy') + n('r') + n('ry')];
        expect(Math.min(x0, y0), name).toBeGreaterThanOrEqual(0);
        expect(Math.max(x1, y1), name).toBeLessThanOrEqual(16);
      }
    }
  });

  it('keeps the drawing conventions to the icons that use them', () => {
    expect(iconsWith((el) => el.getAttribute('fill') === 'currentColor')).toEqual(SOLID);
    for (const name of SOLID)
      for (const el of shapes(name)) if (el.getAttribute('fill') === 'currentColor') expect(el.getAttribute('stroke'), name).toBe('none');
    const dots = (el: Element) => /h\.01/.test(el.getAttribute('d') ?? '');
    expect(iconsWith(dots)).toEqual(DOTS);
    for (const name of DOTS) for (const el of shapes(name)) if (dots(el)) expect(el.getAttribute('stroke-linecap'), name).toBe('round');
    expect(iconsWith((el) => el.hasAttribute('stroke-width'))).toEqual(OWN_WIDTH);
    const widths = new Set(NAMES.flatMap((n) => shapes(n).map((el) => el.getAttribute('stroke-width')).filter(Boolean)));
    for (const w of widths) expect(['1', '1.6', '2', '2.2', '2.4', '3.4']).toContain(w);
    expect(iconsWith((el) => el.hasAttribute('stroke-opacity'))).toEqual(FAINT);
    expect(iconsWith((el) => el.hasAttribute('opacity'))).toEqual(['backdrop']);
    expect(iconsWith((el) => el.hasAttribute('stroke-dasharray'))).toEqual(['blur']);
  });

  it('draws the telling entries as given', () => {
    expect(iconMarkup('check')).toBe('<path d="M3.2 8.4 6.3 11.5 12.8 4.8"/>');
    expect(iconMarkup('close')).toBe('<path d="M4.2 4.2l7.6 7.6M11.8 4.2l-7.6 7.6"/>');
    const attrs = (name: string) => shapes(name).map((el) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])));
    expect(attrs('record')).toEqual([
      { cx: '8', cy: '8', r: '3.4', fill: 'currentColor', stroke: 'none' },
      { cx: '8', cy: '8', r: '5.6', 'stroke-opacity': '.45' },
    ]);
    expect(attrs('blur')).toEqual([
      { cx: '8', cy: '8', r: '2.25', fill: 'currentColor', stroke: 'none' },
      { cx: '8', cy: '8', r: '5.25', 'stroke-dasharray': '1.6 1.7' },
    ]);
    expect(attrs('mark')[1]).toEqual({ d: 'M8 4.6 11.4 8 8 11.4 4.6 8z', fill: 'currentColor', stroke: 'none' });
    expect(attrs('backdrop')[0]).toMatchObject({ x: '1.75', y: '2.75', width: '12.5', height: '10.5', rx: '1.5', opacity: '.18' });
    expect(attrs('sliders').slice(1).map((a) => [a.cx, a.cy, a.r, a.style])).toEqual([
      ['6', '5.2', '1.75', 'fill:var(--tk-panel, #fff)'],
      ['10.5', '10.8', '1.75', 'fill:var(--tk-panel, #fff)'],
    ]);
    expect(attrs('stroke').map((a) => [a.d, a['stroke-width']])).toEqual([
      ['M2.75 4h10.5', '1'],
      ['M2.75 8h10.5', '2'],
      ['M2.75 12.25h10.5', '3.4'],
    ]);
  });

  it.each(['Check', 'CLOSE', 'constructor', '__proto__', 'toString', ''])('has no icon named %j', (name) => {
    expect(iconMarkup(name)).toBeUndefined();
  });
});

describe('Icon', () => {
  const draw = (vnode: ReturnType<typeof Icon>) => {
    const host = document.createElement('div');
    render(vnode, host);
    return host.firstElementChild as SVGSVGElement;
  };

  it('renders one svg with the common look and the icon inside', () => {
    const svg = draw(Icon({ name: 'check', size: 14 }));
    expect(svg.tagName.toLowerCase()).toBe('svg');
    expect(Object.fromEntries([...svg.attributes].map((a) => [a.name, a.value]))).toEqual({
      viewBox: '0 0 16 16',
      width: '14',
      height: '14',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.5',
      'stroke-linecap': 'square',
      'stroke-linejoin': 'miter',
      'aria-hidden': 'true',
      focusable: 'false',
      style: expect.any(String),
    });
    expect(svg.getAttribute('style')!.replace(/\s/g, '').toLowerCase()).toBe('flex-shrink:0;display:inline-block;color:currentcolor;');
    expect([...svg.children].map((el) => [el.tagName.toLowerCase(), el.getAttribute('d')])).toEqual([
      ['path', 'M3.2 8.4 6.3 11.5 12.8 4.8'],
    ]);
  });

  it('takes a colour and appends the extra style after the fixed one', () => {
    const svg = draw(Icon({ name: 'close', size: 11, color: '#f87171', style: 'display:block' }));
    const style = svg.getAttribute('style')!.replace(/\s/g, '');
    expect(style).toMatch(/color:#f87171/);
    expect(style.indexOf('display:block')).toBeGreaterThan(style.indexOf('display:inline-block'));
    expect(svg.style.display).toBe('block');
  });

  it('draws an empty svg for a name the set does not hold', () => {
    const svg = draw(Icon({ name: 'Check', size: 16 }));
    expect(svg.childNodes).toHaveLength(0);
  });
});
