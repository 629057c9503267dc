// The countdown page's rules: reading a tick from the address or an event, and telling a new
// countdown from the next tick of the running one.

export interface Tick {
  n: number;
  total: number;
  esc: boolean;
  recording: boolean;
}

function flag(value: unknown): boolean {
  return value === true || value === '1';
}

/** A tick from its four values; null when n is not a whole number of at least 1. */
export function parseTick(n: unknown, total: unknown, esc: unknown, recording: unknown): Tick | null {
  const left = Math.round(Number(n));
  if (!Number.isFinite(left) || left < 1) return null;
  const all = Math.round(Number(total));
  return {
    n: left,
    total: Number.isFinite(all) && all >= left ? all : left,
    esc: flag(esc),
    recording: flag(recording),
  };
}

/** Whether a tick starts a countdown afresh rather than continuing the previous one. */
export function startsAnew(previous: Tick | null, tick: Tick): boolean {
  return (
    previous === null ||
    tick.total !== previous.total ||
    tick.n >= previous.n ||
    tick.recording !== previous.recording
  );
}

export interface CountView {
  n: number;
  total: number;
  word: string;
  hint: string;
}

export function viewOf(tick: Tick): CountView {
  return {
    n: tick.n,
    total: tick.total,
    word: tick.recording ? 'Recording' : 'Capturing',
    hint: tick.esc ? 'Esc to cancel' : '',
  };
}
