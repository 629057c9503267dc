import { afterEach, describe, expect, it, vi } from 'vitest';
import { describeRejection, formatPageError, installPageErrors, MORE_PAGE_ERRORS } from './pageErrors';
import { fakeBridge, removeBridge } from '../test/bridge';

describe('formatPageError', () => {
  it.each([
    ['plain message without a file', ['boom'], 'boom'],
    ['absent message', [undefined], 'unknown error'],
    ['null message', [null], 'unknown error'],
    ['white space folded and trimmed', ['  a\n\tb \r\n  c  '], 'a b c'],
    ['file position', ['boom', 'kinbolt://localhost/assets/editor-x.js', 12, 7], 'boom (editor-x.js:12:7)'],
    ['query cut, last segment only', ['boom', 'kinbolt://localhost/assets/a.js?v=1/2', 3, 4], 'boom (a.js:3:4)'],
    ['backslash paths', ['boom', 'C:\\pages\\b.js', 1, 2], 'boom (b.js:1:2)'],
    ['absent line and column count as 0', ['boom', '/x/c.js'], 'boom (c.js:0:0)'],
    ['empty file name gives no position', ['boom', '', 5, 6], 'boom'],
    ['non-text message converted', [42], '42'],
  ] as const)('%s', (_, args, expected) => {
    expect(formatPageError(...(args as unknown as Parameters<typeof formatPageError>))).toBe(expected);
  });

  it('keeps the first 500 characters of the message, then adds the position', () => {
    const long = 'x'.repeat(600);
    expect(formatPageError(long, '/a/p.js', 1, 1)).toBe('x'.repeat(500) + ' (p.js:1:1)');
  });

  it('never splits a surrogate pair at the cut', () => {
    const text = formatPageError('a'.repeat(499) + '😀😀');
    expect(Array.from(text)).toHaveLength(500);
    expect(text.endsWith('😀')).toBe(true);
  });
});

describe('describeRejection', () => {
  it.each([
    ['undefined', undefined, 'unknown error'],
    ['a function', () => 1, 'unknown error'],
    ['a string as itself', 'worker did not complete: gone', 'worker did not complete: gone'],
    ['a record as JSON', { kind: 'network', message: 'down' }, '{"kind":"network","message":"down"}'],
    ['null as JSON', null, 'null'],
    ['a number as JSON', 7, '7'],
  ])('%s', (_, reason, expected) => {
    expect(describeRejection(reason)).toBe(expected);
  });

  it('names an error and takes its position from the first stack line with line and column', () => {
    const e = new TypeError('x is not a function');
    e.stack = 'TypeError: x is not a function\n    at load (kinbolt://localhost/assets/history-Ab.js:14:22)\n    at next (y.js:1:1)';
    expect(describeRejection(e)).toBe('TypeError: x is not a function (history-Ab.js:14:22)');
  });

  it('reads WebKit stack lines too', () => {
    const e = new Error('nope');
    e.stack = 'load@kinbolt://localhost/assets/editor-Q.js:3:9\nglobal code@kinbolt://localhost/editor.html:1:1';
    expect(describeRejection(e)).toBe('Error: nope (editor-Q.js:3:9)');
  });

  it('gives no position when the stack has no line and column', () => {
    const e = new Error('nope');
    e.stack = 'Error: nope\n    at <anonymous>';
    expect(describeRejection(e)).toBe('Error: nope');
  });

  it('gives the record text for a record that cannot be written as JSON', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(describeRejection(cyclic)).toBe('[object Object]');
  });
});

describe('installPageErrors', () => {
  afterEach(removeBridge);

  const logged = (calls: { cmd: string; args: unknown }[]) =>
    calls.filter((c) => c.cmd === 'log_frontend').map((c) => c.args as { source: string; message: string });

  it('logs 20 errors, then one notice, then nothing', () => {
    const { calls } = fakeBridge();
    const target = new EventTarget() as unknown as Window;
    installPageErrors('history', target);
    for (let i = 1; i <= 25; i++) {
      target.dispatchEvent(Object.assign(new Event('error'), { message: `bad ${i}`, filename: '/assets/h.js', lineno: i, colno: 2 }));
    }
    const lines = logged(calls);
    expect(lines).toHaveLength(21);
    expect(lines[0]).toEqual({ source: 'history', message: 'page error: bad 1 (h.js:1:2)' });
    expect(lines[19].message).toBe('page error: bad 20 (h.js:20:2)');
    expect(lines[20].message).toBe(MORE_PAGE_ERRORS);
  });

  it('shares one counter between errors and rejections, and each load starts afresh', () => {
    const { calls } = fakeBridge();
    const first = new EventTarget() as unknown as Window;
    installPageErrors('pin', first);
    for (let i = 0; i < 10; i++) first.dispatchEvent(new Event('error'));
    for (let i = 0; i < 15; i++) first.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'r' }));
    expect(logged(calls)).toHaveLength(21);
    expect(logged(calls)[10].message).toBe('unhandled rejection: r');

    const again = new EventTarget() as unknown as Window;
    installPageErrors('pin', again);
    again.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: undefined }));
    expect(logged(calls).at(-1)!.message).toBe('unhandled rejection: unknown error');
  });

  it('swallows a refused log call without reporting it', async () => {
    const { calls } = fakeBridge(() => ({ err: 'Command log_frontend not allowed by ACL' }));
    const target = new EventTarget() as unknown as Window;
    installPageErrors('dialog', target);
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'x' }));
    await new Promise((r) => setTimeout(r, 0));
    process.off('unhandledRejection', unhandled);
    expect(logged(calls)).toHaveLength(1);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
