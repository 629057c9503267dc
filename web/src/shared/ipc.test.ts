import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_MESSAGE_BYTES, STREAMED_ANSWER_BYTES, asciiJson, convertFileSrc, invoke, invokeBytes } from './ipc';
import { fakeBridge, removeBridge } from '../test/bridge';

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

describe('JSON commands through the message handler', () => {
  it('sends a command without parameters with null arguments and answers null for no result', async () => {
    const { calls } = fakeBridge(() => ({ ok: null }));
    await expect(invoke('history_folder')).resolves.toBeNull();
    expect(calls).toEqual([{ cmd: 'history_folder', args: null }]);
  });

  it('passes the argument record and resolves with the value', async () => {
    const { calls } = fakeBridge(() => ({ ok: { width: 3, height: 2 } }));
    await expect(invoke('preview_info', { captureId: 9 })).resolves.toEqual({ width: 3, height: 2 });
    expect(calls[0]).toEqual({ cmd: 'preview_info', args: { captureId: 9 } });
  });

  it.each([
    ['a text', 'not recording'],
    ['a record', { kind: 'auth', message: 'Signature does not match' }],
  ])('rejects with the error value itself: %s', async (_, err) => {
    fakeBridge(() => ({ err }));
    await expect(invoke('x')).rejects.toEqual(err);
  });

  it('rejects with the text of a failure of the bridge itself, and of a malformed answer', async () => {
    const { postMessage } = fakeBridge();
    postMessage.mockImplementationOnce(() => Promise.reject(new Error('handler gone')));
    await expect(invoke('x')).rejects.toBe('handler gone');
    postMessage.mockImplementationOnce(() => Promise.resolve(undefined));
    await expect(invoke('x')).rejects.toBe('malformed answer to x');
  });

  it.each([
    ['a long text', { text: 'x'.repeat(MAX_MESSAGE_BYTES) }, /^the message is too large: \d+ bytes, at most 16 MB/],
    [
      'a million values',
      { rows: Array.from({ length: 100_001 }, () => new Array(10).fill(0)) },
      /^the message holds more than a million values$/,
    ],
  ])('refuses %s before posting it', async (_, args, text) => {
    const { calls } = fakeBridge(() => ({ ok: null }));
    await expect(invoke('x', args)).rejects.toMatch(text);
    expect(calls).toEqual([]);
  });

  it('posts a message just under the limit', async () => {
    const { calls } = fakeBridge(() => ({ ok: null }));
    const text = 'x'.repeat(MAX_MESSAGE_BYTES - 64);
    await expect(invoke('x', { text })).resolves.toBeNull();
    expect(calls).toHaveLength(1);
  });

  it('rejects with a text when the page has no bridge', async () => {
    await expect(invoke('x')).rejects.toBe('the core cannot be reached from this page');
  });
});

describe('raw bodies and raw answers over the lane', () => {
  const LANE = 'http://127.0.0.1:40123';
  beforeEach(() => {
    window.__KINBOLT_LANE__ = { origin: LANE, token: '0123456789abcdef0123456789abcdef' };
  });
  afterEach(() => {
    delete window.__KINBOLT_LANE__;
  });
  const stubFetch = (response: Response) => {
    const fetch = vi.fn((_url: string, _init: RequestInit) => Promise.resolve(response));
    vi.stubGlobal('fetch', fetch);
    return fetch;
  };

  // A view goes as its own bytes; a Blob goes as it is, never read into the page nor taken for arguments.
  it.each([
    ['a view into a larger buffer', () => new Uint8Array([9, 1, 2, 3, 4]).subarray(1), ArrayBuffer],
    ['a Blob of two files', () => new Blob([new Uint8Array([1, 2]), new Uint8Array([3, 4])], { type: 'image/png' }), Blob],
  ] as const)('sends raw bytes given as %s as the body, with the request headers', async (_, body, kind) => {
    const fetch = stubFetch(new Response('null', { status: 200, headers: { 'content-type': 'application/json' } }));
    const sent = body();
    await expect(invoke('editor_save', sent, { headers: { 'x-capture-id': '12' } })).resolves.toBeNull();
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${LANE}/ipc/editor_save`);
    expect(init.method).toBe('POST');
    expect(init.body).toBeInstanceOf(kind);
    if (sent instanceof Blob) expect(init.body).toBe(sent);
    expect([...new Uint8Array(await new Response(init.body as BodyInit).arrayBuffer())]).toEqual([1, 2, 3, 4]);
    expect(init.headers).toEqual({ 'x-capture-id': '12', 'x-kinbolt-token': '0123456789abcdef0123456789abcdef' });
  });

  it('answers raw bytes as an ArrayBuffer, with the arguments in a header', async () => {
    const fetch = stubFetch(new Response(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), { status: 200, headers: { 'content-type': 'application/octet-stream' } }));
    const bytes = await invokeBytes('backdrop_picture', { id: 2, generation: 5, label: 'Büro' });
    expect(bytes.byteLength).toBe(8);
    const init = fetch.mock.calls[0][1];
    expect(init.body).toBeUndefined();
    const header = (init.headers as Record<string, string>)['x-kinbolt-args'];
    expect(header).toMatch(/^[\x20-\x7e]*$/);
    expect(JSON.parse(header)).toEqual({ id: 2, generation: 5, label: 'Büro' });
  });

  describe.each([
    ['a long answer', STREAMED_ANSWER_BYTES + 5, false],
    ['a short answer asked for as it arrives', 64, true],
    ['a short answer', 64, false],
  ])('%s read as it arrives', (_, length, asItArrives) => {
    // The answer's pieces: sizes, each filled with its own index + 1.
    const answer = (sizes: number[], announced: number) => {
      const stream = new ReadableStream<Uint8Array>({
        start(c) {
          sizes.forEach((n, i) => c.enqueue(new Uint8Array(n).fill(i + 1)));
          c.close();
        },
      });
      return new Response(stream, {
        status: 200,
        headers: { 'content-type': 'application/octet-stream', 'content-length': String(announced) },
      });
    };

    it('keeps every piece in its place', async () => {
      stubFetch(answer([3, length - 4, 1], length));
      const bytes = new Uint8Array(await invokeBytes('editor_pixels', { captureId: 1 }, asItArrives));
      expect(bytes.length).toBe(length);
      expect([...bytes.subarray(0, 4), bytes[length - 2], bytes[length - 1]]).toEqual([1, 1, 1, 2, 2, 3]);
    });

    it.each([
      ['of its length is filled and answered', 0, true],
      ['one byte short is not used', -1, false],
      ['one byte long is not used', 1, false],
    ])('a buffer given %s', async (_, more, used) => {
      stubFetch(answer([3, length - 4, 1], length));
      const into = new Uint8Array(length + more).fill(9).buffer;
      const answered = await invokeBytes('editor_pixels', { captureId: 1 }, asItArrives, into);
      const bytes = new Uint8Array(answered);
      expect([answered === into, bytes.length]).toEqual([used, length]);
      expect([...bytes.subarray(0, 4), bytes[length - 2], bytes[length - 1]]).toEqual([1, 1, 1, 2, 2, 3]);
      if (!used) expect(new Uint8Array(into).every((b) => b === 9)).toBe(true);
    });

    it.each([
      ['ends early', [3, length - 4], `the answer ended after ${length - 1} of its ${length} bytes`],
      ['runs past its length', [3, length - 3, 1], `the answer is longer than its announced ${length} bytes`],
    ])('rejects an answer that %s', async (_, sizes, error) => {
      stubFetch(answer(sizes, length));
      const outcome = await invokeBytes('editor_pixels', { captureId: 1 }, asItArrives, new ArrayBuffer(length)).then(
        (b) => `answered ${b.byteLength} bytes`,
        (e) => e,
      );
      expect(outcome).toBe(error);
    });
  });

  it('encodes a shell command key as one path segment', async () => {
    const fetch = stubFetch(new Response('1', { status: 200, headers: { 'content-type': 'application/json' } }));
    await invoke('plugin:x|y', new ArrayBuffer(0));
    expect(fetch.mock.calls[0][0]).toBe(`${LANE}/ipc/plugin%3Ax%7Cy`);
  });

  it.each([
    ['a JSON text', '"no capture to save"', 'no capture to save'],
    ['a JSON record', '{"kind":"network","message":"down"}', { kind: 'network', message: 'down' }],
    ['plain text', 'bad things', 'bad things'],
    ['a body over the limit', '"the request body is larger than 512 MiB"', 'the request body is larger than 512 MiB'],
  ])('rejects an error answer with its error value: %s', async (_, body, expected) => {
    const status = expected === 'the request body is larger than 512 MiB' ? 413 : 400;
    stubFetch(new Response(body, { status, headers: { 'content-type': 'application/json' } }));
    await expect(invokeBytes('history_preview', { path: '/x' })).rejects.toEqual(expected);
  });

  it('rejects without fetching when the page was given no lane', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    delete window.__KINBOLT_LANE__;
    await expect(invokeBytes('backdrop_picture', { id: 1 })).rejects.toBe('the core cannot be reached from this page');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('rejects with the text of a failed fetch', async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
    await expect(invoke('x', new ArrayBuffer(1))).rejects.toBe('Load failed');
  });
});

describe('helpers', () => {
  it('escapes everything beyond ASCII in header JSON', () => {
    expect(asciiJson({ a: 'é\u2028😀', b: '\u007f' })).toBe('{"a":"\\u00e9\\u2028\\ud83d\\ude00","b":"\\u007f"}');
  });

  it('turns a path into one URI component of the scheme', () => {
    expect(convertFileSrc('/home/a b/Rec #1.mp4', 'recording')).toBe('recording://localhost/%2Fhome%2Fa%20b%2FRec%20%231.mp4');
  });
});
