import { describe, expect, it } from 'vitest';
import { accepts, questionKey, takeoverTexts, viewOf, type Question, type Takeover } from './questions';

const offer = (from: Takeover['from'], saved = false): Takeover => ({ from, capture_id: 7, saved });
const close: Question = { kind: 'close' };
const ask = (from: Takeover['from'], saved = false): Question => ({ kind: 'takeover', request: offer(from, saved), waiting: false });
const waiting: Question = { kind: 'takeover', request: offer('capture', true), waiting: true };

describe('takeover texts', () => {
  it.each([
    ['capture', 'Open the new capture?', 'Opened the new capture'],
    ['history', 'Open that capture?', 'Opened that capture'],
    ['paste', 'Open the pasted picture?', 'Opened the pasted picture'],
    [{ file: 'shot.png' }, 'Open “shot.png”?', 'Opened “shot.png”'],
    [{ file: 'a very long name of a holiday picture.png' }, 'Open “a very long name…icture.png”?', 'Opened “a very long name…icture.png”'],
  ] as const)('from %j', (from, title, opened) => expect(takeoverTexts(from)).toEqual({ title, opened }));
});

const UNSAVED = 'Your marks on this capture aren’t saved yet.';
const THREE = ['Keep editing', 'Don’t save', 'Save and open'];

describe('question cards', () => {
  it.each<[string, Question, string, string | null, string[]]>([
    ['close', close, "Your marks on this capture aren't saved yet.", null, ['Cancel', "Don't save", 'Save']],
    ['saved new capture', ask('capture', true), UNSAVED, 'Keep editing leaves the new capture in Recent captures.', THREE],
    ['unsaved new capture', ask('capture'), UNSAVED, null, THREE],
    ['saved history capture', ask('history', true), UNSAVED, null, THREE],
    ['waiting', waiting, 'This capture is still uploading. Kinbolt asks about your marks once the link is ready.', null, ['Keep editing']],
  ])('%s', (_, q, body, note, labels) => {
    const v = viewOf(q);
    expect([v.body, v.note, v.buttons.map((b) => b.label)]).toEqual([body, note, labels]);
    expect(v.buttons.filter((b) => b.primary).map((b) => b.answer)).toEqual(labels.length > 1 ? ['save'] : []);
  });
});

describe('question keys', () => {
  it.each<[string, Question, string, boolean, number | null, ReturnType<typeof questionKey>]>([
    ['Escape cancels the close', close, 'Escape', false, 1, { do: 'answer', answer: 'keep' }],
    ['Enter saves off a button', close, 'Enter', false, null, { do: 'answer', answer: 'save' }],
    ['Enter on a button is the button', close, 'Enter', false, 0, { do: 'button' }],
    ['Enter saves and opens', ask('paste'), 'Enter', false, null, { do: 'answer', answer: 'save' }],
    ['Enter does nothing while waiting', waiting, 'Enter', false, null, { do: 'none' }],
    ['Escape keeps while waiting', waiting, 'Escape', false, null, { do: 'answer', answer: 'keep' }],
    ['Tab starts from the last', close, 'Tab', false, null, { do: 'focus', index: 2 }],
    ['Tab wraps to the first', close, 'Tab', false, 2, { do: 'focus', index: 0 }],
    ['Shift+Tab goes back around', ask('capture'), 'Tab', true, 0, { do: 'focus', index: 2 }],
    ['Tab stays on the one button', waiting, 'Tab', false, 0, { do: 'focus', index: 0 }],
    ['other keys do nothing', close, 'r', false, null, { do: 'none' }],
  ])('%s', (_, q, key, shift, focused, want) => expect(questionKey(q, key, shift, focused)).toEqual(want));

  it('takes only Keep editing while waiting', () => {
    expect(['keep', 'discard', 'save'].map((a) => accepts(waiting, a as 'keep'))).toEqual([true, false, false]);
    expect(accepts(ask('capture'), 'save')).toBe(true);
  });
});
