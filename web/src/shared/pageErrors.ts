// Forwarding of a page's uncaught errors and unhandled rejections to the diagnostic log, with a
// cap so that a page stuck in an error loop cannot flood the log.
import { invoke } from './ipc';

export const PAGE_ERROR_LIMIT = 20;
export const MORE_PAGE_ERRORS = 'more page errors follow; not logging them';
const MESSAGE_CHARS = 500;

function sendLog(source: string, message: string): Promise<void> {
  return invoke('log_frontend', { source, message }).then(
    () => undefined,
    () => undefined,
  );
}

/**
 * The page's own logger: one line "[source] message" in the diagnostic log. Settles once the core
 * has written it; a failure is ignored.
 */
export function createPageLog(source: string): (message: string) => Promise<void> {
  return (message) => sendLog(source, message);
}

function lastSegment(file: string): string {
  const path = file.split('?')[0];
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** One line for a page error: the message (white space folded, 500 characters at most) and "(file:line:column)". */
export function formatPageError(message: unknown, file?: string | null, line?: number | null, column?: number | null): string {
  const text = message === undefined || message === null ? 'unknown error' : String(message);
  // Cut by code points so that a surrogate pair is never split.
  const cut = Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, MESSAGE_CHARS).join('');
  const name = file ? lastSegment(file) : '';
  return name ? `${cut} (${name}:${line ?? 0}:${column ?? 0})` : cut;
}

function stackPosition(stack: string | undefined): string | undefined {
  const line = stack?.split('\n').find((l) => /:\d+:\d+/.test(l));
  if (line === undefined) return undefined;
  let position = line.trim();
  position = position.slice(Math.max(position.lastIndexOf('/'), position.lastIndexOf('\\')) + 1);
  return position.endsWith(')') ? position.slice(0, -1) : position;
}

function jsonText(value: unknown): string | undefined {
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

/** One line for the reason of an unhandled rejection. */
export function describeRejection(reason: unknown): string {
  if (reason instanceof Error) {
    const text = formatPageError(`${reason.name}: ${reason.message}`);
    const position = stackPosition(reason.stack);
    return position ? `${text} (${position})` : text;
  }
  return formatPageError(typeof reason === 'string' ? reason : jsonText(reason));
}

/** Sends the page's uncaught errors and unhandled rejections to the log as the given source. */
export function installPageErrors(source: string, target: Window = window): void {
  let count = 0;
  const report = (text: string) => {
    count += 1;
    if (count <= PAGE_ERROR_LIMIT) void sendLog(source, text);
    else if (count === PAGE_ERROR_LIMIT + 1) void sendLog(source, MORE_PAGE_ERRORS);
  };
  target.addEventListener('error', (e: ErrorEvent) => {
    report('page error: ' + formatPageError(e.message, e.filename, e.lineno, e.colno));
  });
  target.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    report('unhandled rejection: ' + describeRejection(e.reason));
  });
}
