import { describe, expect, it } from 'vitest';
import { Opener, type OpeningPage } from './opening';

function setup(answers: Record<string, () => Promise<unknown>>) {
  const notices: [string, number | undefined][] = [];
  const calls: string[] = [];
  let t = 0;
  const page = { saving: false, blocked: false } as { saving: boolean; blocked: boolean };
  const view: OpeningPage = {
    get saving() {
      return page.saving;
    },
    blocksPaste: () => page.blocked,
    notify: (text, ms) => notices.push([text, ms]),
  };
  const opener = new Opener(
    view,
    <T>(cmd: string) => {
      calls.push(cmd);
      return answers[cmd]() as Promise<T>;
    },
    () => t,
  );
  return { opener, notices, calls, page, at: (ms: number) => (t = ms) };
}

describe('opening and pasting', () => {
  it('a second open while the dialog is up does nothing; a failure shows its text', async () => {
    let finish!: (v: boolean) => void;
    const s = setup({ editor_open_file: () => new Promise((r) => (finish = r)) });
    const first = s.opener.open();
    await s.opener.open();
    expect(s.calls).toEqual(['editor_open_file']);
    finish(false);
    await first;
    expect(s.notices).toEqual([]);
    const f = setup({ editor_open_file: () => Promise.reject('Kinbolt can’t open “a.txt”.') });
    await f.opener.open();
    expect(f.notices).toEqual([['Kinbolt can’t open “a.txt”.', 6000]]);
  });

  it('an empty clipboard says so; a refusal shows its text; nothing while saving', async () => {
    const empty = setup({ editor_paste: () => Promise.resolve(false) });
    await empty.opener.paste();
    expect(empty.notices).toEqual([['There’s no picture on the clipboard to paste.', 3000]]);
    const big = setup({ editor_paste: () => Promise.reject('The picture on the clipboard is too big to open.') });
    await big.opener.paste();
    expect(big.notices).toEqual([['The picture on the clipboard is too big to open.', 6000]]);
    const busy = setup({ editor_paste: () => Promise.resolve(true), editor_open_file: () => Promise.resolve(true) });
    busy.page.saving = true;
    await busy.opener.paste();
    await busy.opener.open();
    expect(busy.calls).toEqual([]);
  });

  it('the paste event that follows Ctrl+V within 500 ms is not a second paste', async () => {
    const s = setup({ editor_paste: () => Promise.resolve(true) });
    s.at(1000);
    await s.opener.paste();
    s.at(1499);
    expect(s.opener.onPasteEvent(false)).toBe(false);
    s.at(1500);
    expect(s.opener.onPasteEvent(true)).toBe(false); // typing into a field
    s.page.blocked = true;
    expect(s.opener.onPasteEvent(false)).toBe(false); // a question or the sheet is shown
    s.page.blocked = false;
    expect(s.opener.onPasteEvent(false)).toBe(true);
    expect(s.calls).toEqual(['editor_paste', 'editor_paste']);
  });
});
