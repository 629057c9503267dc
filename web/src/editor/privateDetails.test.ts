// The private-details run through the page's controller, with the core's word reading stood in for.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Word } from './detect/rows';

const core = vi.hoisted(() => ({ words: [] as Word[], fail: null as string | null, calls: [] as { cmd: string; headers: unknown }[] }));

vi.mock('../shared/ipc', () => ({
  invoke: vi.fn(async (cmd: string, _body?: unknown, opts?: { headers?: unknown }) => {
    core.calls.push({ cmd, headers: opts?.headers });
    if (cmd !== 'editor_find_private') return null;
    if (core.fail) throw core.fail;
    return { answer: 'words', words: core.words };
  }),
  invokeBytes: vi.fn(),
}));
vi.mock('./render', async (original) => ({ ...(await original<object>()), barePicturePng: async () => new ArrayBuffer(8) }));

const { EditorPage } = await import('./editor');
const { cancelPrivate, hidePrivateDetails, switchFinding } = await import('./privateDetails');
type Page = InstanceType<typeof EditorPage>;

const row = (line: number, y: number, ...texts: string[]): Word[] => {
  let x = 10;
  return texts.map((text) => {
    const w = { text, line, x, y, w: text.length * 10, h: 20 };
    x += w.w + 10;
    return w;
  });
};
const WORDS = [...row(0, 10, 'Mail:', 'anna@example.org'), ...row(1, 50, 'Card', '4111', '1111', '1111', '1111')];

function page(): Page {
  const ed = new EditorPage({ setTitle: async () => null } as never);
  ed.doc.load({ width: 400, height: 300, close() {} } as never);
  ed.info = { capture_id: 7 } as never;
  return ed;
}
const covers = (ed: Page) => ed.doc.marks.filter((m) => m.found).map((m) => [m.found, m.from.x, m.from.y, m.to.x, m.to.y]);

beforeEach(() => {
  core.words = WORDS;
  core.fail = null;
  core.calls = [];
});

describe('a private-details run', () => {
  it('covers every finding in one undo step and shows them by row, and a second run finds nothing new', async () => {
    const ed = page();
    await hidePrivateDetails(ed, true);
    expect(core.calls[0]).toEqual({ cmd: 'editor_find_private', headers: { 'x-capture-id': '7' } });
    expect(covers(ed)).toEqual([
      ['email', 67, 7, 233, 33],
      ['card', 57, 47, 253, 73],
    ]);
    expect(ed.doc.undoStack.length).toBe(1);
    expect(ed.privatePanel).toEqual({
      state: 'found',
      rows: [
        { kind: 'email', on: true },
        { kind: 'card', on: true },
      ],
      covered: 2,
      hover: null,
    });
    expect(ed.privateRun).toBeNull();
    expect(core.calls.some((c) => c.cmd === 'log_frontend')).toBe(true);

    await hidePrivateDetails(ed, true);
    expect(covers(ed).length).toBe(2);
    expect(ed.doc.undoStack.length).toBe(1);
    expect(ed.privatePanel).toEqual({ state: 'none', again: true });
  });

  it('switches a row off and on, lowering the count; undo brings the covers back', async () => {
    const ed = page();
    await hidePrivateDetails(ed, true);
    switchFinding(ed, 'card');
    ed.redraw();
    expect(ed.privatePanel).toMatchObject({ rows: [{ kind: 'email', on: true }, { kind: 'card', on: false }], covered: 1 });
    switchFinding(ed, 'card');
    ed.redraw();
    expect(ed.privatePanel).toMatchObject({ covered: 2 });
    switchFinding(ed, 'email');
    ed.undo();
    expect(ed.privatePanel).toMatchObject({ rows: [{ kind: 'email', on: true }, { kind: 'card', on: true }], covered: 2 });
  });

  it('forgets switched-off rows when the base picture changes', async () => {
    const ed = page();
    await hidePrivateDetails(ed, true);
    switchFinding(ed, 'card');
    ed.doc.replaceBase({ width: 200, height: 100, close() {} } as never, (m) => m);
    ed.redraw();
    expect(ed.privatePanel).toMatchObject({ rows: [{ kind: 'email', on: true }] });
  });

  it.each([
    ['asked, nothing found', true, [], null, { state: 'none', again: false }],
    ['automatic, nothing found', false, [], null, null],
    ['asked, failed', true, WORDS, 'the text reader stopped before it finished...  ', { state: 'failed', why: 'The text reader stopped before it finished.' }],
    ['automatic, failed', false, WORDS, 'no', null],
  ] as const)('%s', async (_, asked, words, fail, panel) => {
    const ed = page();
    core.words = [...words];
    core.fail = fail;
    await hidePrivateDetails(ed, asked);
    expect(ed.privatePanel).toEqual(panel);
    expect(ed.privateRun).toBeNull();
  });

  it('drops the answer of a cancelled run and of one that a new capture outran', async () => {
    const ed = page();
    const run = hidePrivateDetails(ed, true);
    expect(ed.privateAsked).toBe(true);
    cancelPrivate(ed);
    await run;
    expect(ed.doc.marks).toEqual([]);

    const later = hidePrivateDetails(ed, false);
    ed.doc.load({ width: 400, height: 300, close() {} } as never);
    await later;
    expect(ed.doc.marks).toEqual([]);
  });

  it('makes a running automatic run an asked one instead of starting another', async () => {
    const ed = page();
    const run = hidePrivateDetails(ed, false);
    await hidePrivateDetails(ed, true);
    expect(ed.privateAsked).toBe(true);
    await run;
    expect(core.calls.filter((c) => c.cmd === 'editor_find_private').length).toBe(1);
    expect(ed.privatePanel).toMatchObject({ state: 'found' });
  });
});
