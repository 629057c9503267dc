// The page's side of the command bridge. JSON commands travel through the script message handler
// with reply; raw request bodies and raw answers travel over the core's loopback lane (an HTTP
// server on 127.0.0.1 whose origin and this document's token the core hands the page at start),
// because bytes posted through the message handler arrive as empty objects, and slowly.

/** A command's error value: a text for nearly every command, a `{kind, message}` record for a few. */
export type ErrorValue = unknown;

/** Bytes a page sends as a request body; a Blob goes without its bytes being read into the page. */
export type RawBody = ArrayBuffer | ArrayBufferView | Blob;

export interface InvokeOptions {
  /** Request headers, such as `x-capture-id`. Values must be plain ASCII. */
  headers?: Record<string, string>;
}

/** The request header that names the calling document to the lane. */
export const TOKEN_HEADER = 'x-kinbolt-token';
const UNREACHABLE = 'the core cannot be reached from this page';

/** Where a raw call goes: `{lane origin}/ipc/{command as one path segment}` with this document's token. */
export function laneRequest(cmd: string): { url: string; token: string } | null {
  const lane = window.__KINBOLT_LANE__;
  if (!lane) return null;
  return { url: `${lane.origin}/ipc/${encodeURIComponent(cmd)}`, token: lane.token };
}

function isRawBody(value: unknown): value is RawBody {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || (typeof Blob !== 'undefined' && value instanceof Blob);
}

// A Blob goes as it is: its bytes need not pass through the page's script.
function toBody(body: RawBody): ArrayBuffer | Blob {
  if (body instanceof ArrayBuffer || body instanceof Blob) return body;
  const bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return bytes.slice().buffer;
}

// Header values are byte strings: characters beyond ASCII would make fetch throw, so they travel
// as JSON escapes, which read back as the same text.
export function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function fromReply<T>(cmd: string, reply: unknown): T {
  if (reply !== null && typeof reply === 'object') {
    if ('err' in reply) throw (reply as { err: ErrorValue }).err;
    if ('ok' in reply) return ((reply as { ok: unknown }).ok ?? null) as T;
  }
  throw `malformed answer to ${cmd}`;
}

/** The most a message through the handler may hold; the core refuses more (as these texts say). */
export const MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
const MAX_MESSAGE_VALUES = 1e6;

/**
 * The size the core reckons a message at (string lengths, keys, 8 per other value), counted only
 * until it passes `limit`; Infinity past a million values. Counted here because the web engine
 * copies a posted message into the core's main thread whole before the core can refuse it: a
 * 100 MB one holds every window for a second or more.
 */
export function messageSize(value: unknown, limit = MAX_MESSAGE_BYTES): number {
  let n = 0;
  let seen = 0;
  const todo: unknown[] = [value];
  while (todo.length) {
    const x = todo.pop();
    if (++seen > MAX_MESSAGE_VALUES) return Infinity;
    if (typeof x === 'string') n += x.length + 2;
    else if (x !== null && typeof x === 'object') {
      for (const k of Object.keys(x)) {
        n += k.length + 4;
        todo.push((x as Record<string, unknown>)[k]);
      }
    } else n += 8;
    if (n > limit) return n;
  }
  return n;
}

async function postCommand<T>(cmd: string, args: Record<string, unknown> | null): Promise<T> {
  const bridge = window.webkit?.messageHandlers?.kinbolt;
  if (!bridge) throw UNREACHABLE;
  const size = messageSize({ cmd, args });
  if (size === Infinity) throw 'the message holds more than a million values';
  if (size > MAX_MESSAGE_BYTES) {
    throw `the message is too large: ${size} bytes, at most ${MAX_MESSAGE_BYTES / (1024 * 1024)} MB are accepted`;
  }
  let reply: unknown;
  try {
    reply = await bridge.postMessage({ cmd, args });
  } catch (e) {
    throw errorText(e);
  }
  return fromReply<T>(cmd, reply);
}

/**
 * Raw answers at least this long are copied into one buffer of their announced length as their
 * pieces arrive. The web engine hands a large answer to the page in a few pieces of about 12 MB;
 * `arrayBuffer()` joins them only once the last has arrived, which adds a copy of the whole answer
 * after the transfer (measured at 59 MB: about a tenth of the time). Below this length joining is
 * as quick as the read loop.
 */
export const STREAMED_ANSWER_BYTES = 16 * 1024 * 1024;

async function answerBytes(response: Response, asItArrives: boolean, into?: ArrayBuffer): Promise<ArrayBuffer> {
  const length = Number(response.headers.get('content-length') ?? NaN);
  const fits = into?.byteLength === length;
  if (!response.body || !Number.isSafeInteger(length) || (!asItArrives && !fits && length < STREAMED_ANSWER_BYTES)) {
    return response.arrayBuffer();
  }
  const out = fits ? new Uint8Array(into!) : new Uint8Array(length);
  const reader = response.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value.byteLength > length - at) {
      await reader.cancel();
      throw `the answer is longer than its announced ${length} bytes`;
    }
    out.set(value, at);
    at += value.byteLength;
  }
  if (at !== length) throw `the answer ended after ${at} of its ${length} bytes`;
  return out.buffer;
}

async function fetchCommand<T>(
  cmd: string,
  body: RawBody | undefined,
  args: Record<string, unknown> | null,
  options: InvokeOptions | undefined,
  asItArrives = false,
  into?: ArrayBuffer,
): Promise<T> {
  const lane = laneRequest(cmd);
  if (!lane) throw UNREACHABLE;
  const headers: Record<string, string> = { ...options?.headers, [TOKEN_HEADER]: lane.token };
  if (args) headers['x-kinbolt-args'] = asciiJson(args);
  let response: Response;
  try {
    response = await fetch(lane.url, {
      method: 'POST',
      body: body === undefined ? undefined : toBody(body),
      headers,
    });
  } catch (e) {
    throw errorText(e);
  }
  const type = response.headers.get('content-type') ?? '';
  if (response.status === 200) {
    if (!type.includes('json')) {
      try {
        return (await answerBytes(response, asItArrives, into)) as T;
      } catch (e) {
        throw errorText(e);
      }
    }
    const text = await response.text();
    return (text === '' ? null : JSON.parse(text)) as T;
  }
  const text = await response.text();
  let error: ErrorValue = text || `${cmd} answered status ${response.status}`;
  try {
    if (text) error = JSON.parse(text);
  } catch {
    // Not JSON: the text itself is the error.
  }
  throw error;
}

/**
 * Calls a core command. `args` is the record of camelCase arguments (omitted for a command without
 * parameters) or raw bytes sent as the request body; `options.headers` adds request headers.
 * Resolves with the command's result (null for a command without one, an ArrayBuffer for a raw
 * answer); rejects with the command's error value itself.
 */
export function invoke<T = unknown>(
  cmd: string,
  args?: Record<string, unknown> | RawBody | null,
  options?: InvokeOptions,
): Promise<T> {
  if (isRawBody(args)) return fetchCommand<T>(cmd, args, null, options);
  if (options) return fetchCommand<T>(cmd, undefined, args ?? null, options);
  return postCommand<T>(cmd, args ?? null);
}

/**
 * Calls a command through the lane rather than the message handler: its answer leaves from the
 * lane's own thread, not behind whatever the core's main thread is doing. For a command whose
 * answer waits for something and is wanted the moment it comes.
 */
export function invokeLane<T = unknown>(cmd: string, args?: Record<string, unknown> | null): Promise<T> {
  return fetchCommand<T>(cmd, undefined, args ?? null, undefined);
}

/**
 * Calls a command that answers raw bytes (picture pixels, PNG files), with JSON arguments. With
 * `asItArrives`, an answer of any length is copied piece by piece as it arrives (as the longest
 * are): for a page that wants its bytes the moment the last piece is in. `into`, when the answer
 * is exactly as long, is the buffer it is copied into as it arrives and answered: a buffer the
 * page has written before takes the copy sooner than a new one; of another length it is not used.
 */
export function invokeBytes(
  cmd: string,
  args?: Record<string, unknown> | null,
  asItArrives = false,
  into?: ArrayBuffer,
): Promise<ArrayBuffer> {
  return fetchCommand<ArrayBuffer>(cmd, undefined, args ?? null, undefined, asItArrives, into);
}

/** The URL under which a custom scheme serves a file: `{scheme}://localhost/{path as one component}`. */
export function convertFileSrc(path: string, scheme: string): string {
  return `${scheme}://localhost/${encodeURIComponent(path)}`;
}
