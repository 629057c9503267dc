import { describe, expect, it } from 'vitest';
import { installPlainTyping, makePlainField } from './plainTyping';
import { installSliderFocus } from './sliderKeys';

const plain = (el: Element) =>
  ['autocapitalize', 'autocorrect', 'autocomplete'].every((a) => el.getAttribute(a) === 'off') &&
  (el as HTMLInputElement).spellcheck === false;

describe('plain typing', () => {
  it('switches the typing aids off on inputs and text areas only', () => {
    const input = Object.assign(document.createElement('input'), { type: 'email' });
    const area = document.createElement('textarea');
    const div = document.createElement('div');
    const button = document.createElement('button');
    expect(makePlainField(input)).toBe(true);
    expect(makePlainField(area)).toBe(true);
    expect(makePlainField(div)).toBe(false);
    expect(makePlainField(button)).toBe(false);
    expect(plain(input) && plain(area)).toBe(true);
    expect(div.attributes).toHaveLength(0);
    expect(button.attributes).toHaveLength(0);
  });

  it('covers fields present at start and fields added later, deep inside new elements', async () => {
    const doc = document.implementation.createHTMLDocument('t');
    doc.body.innerHTML = '<input id="a"><div><textarea id="b"></textarea></div>';
    installPlainTyping(doc);
    expect(plain(doc.getElementById('a')!)).toBe(true);
    expect(plain(doc.getElementById('b')!)).toBe(true);
    const later = doc.createElement('section');
    later.innerHTML = '<p><input id="c" type="search"></p>';
    doc.body.appendChild(later);
    const direct = doc.createElement('input');
    doc.body.appendChild(direct);
    await new Promise((r) => setTimeout(r, 0));
    expect(plain(doc.getElementById('c')!)).toBe(true);
    expect(plain(direct)).toBe(true);
    expect(later.hasAttribute('autocomplete')).toBe(false);
  });
});

describe('slider focus', () => {
  it('focuses an enabled range slider used with the pointer, never a disabled one or another control', () => {
    const host = document.createElement('div');
    host.innerHTML =
      '<input id="on" type="range"><input id="off" type="range" disabled><input id="text"><input id="skip" type="range" tabindex="-1">';
    document.body.appendChild(host);
    installSliderFocus(host);
    const click = (id: string) => {
      (document.activeElement as HTMLElement | null)?.blur?.();
      host.querySelector(`#${id}`)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      return document.activeElement?.id;
    };
    expect(click('on')).toBe('on');
    expect(click('off')).not.toBe('off');
    expect(click('text')).not.toBe('text');
    expect(click('skip')).not.toBe('skip');
    host.remove();
  });
});
