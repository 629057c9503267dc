// A stand-in for the core's command bridge in page tests: records every call and answers through
// a function the test gives.
import { vi } from 'vitest';

export interface Call {
  cmd: string;
  args: unknown;
}

export function fakeBridge(answer: (call: Call) => unknown = () => ({ ok: null })) {
  const calls: Call[] = [];
  const postMessage = vi.fn((message: Call) => {
    calls.push(message);
    return Promise.resolve(answer(message));
  });
  window.webkit = { messageHandlers: { kinbolt: { postMessage } } };
  return { calls, postMessage };
}

export function removeBridge(): void {
  delete window.webkit;
}
