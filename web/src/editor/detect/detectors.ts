// The six detectors of private details over one row's folded text, and the merge of their spans.
// Each returns spans [start, end) over the text; patterns keep to ASCII classes (\w, \d).
import { tokenPattern } from './tokens';

export type Kind = 'email' | 'phone' | 'card' | 'iban' | 'ip' | 'key';

export interface Span {
  kind: Kind;
  start: number;
  end: number;
}

export const LABELS: Record<Kind, string> = {
  email: 'Email address',
  phone: 'Phone number',
  card: 'Card number',
  iban: 'Bank account number',
  ip: 'IP address',
  key: 'Key or password',
};

/** Which kind keeps an overlap, first wins. */
export const PRIORITY: readonly Kind[] = ['key', 'iban', 'card', 'email', 'ip', 'phone'];

/**
 * The phone detector reads at most this much of a row: its candidates and digit groups grow with
 * long runs of digits, and a screenshot of a number table must not stall the page.
 */
export const PHONE_SCAN_LIMIT = 4000;

function* matches(re: RegExp, text: string): Generator<RegExpExecArray> {
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === '') re.lastIndex++;
    yield m;
  }
}

const spansOf = (kind: Kind, re: RegExp, text: string): Span[] =>
  [...matches(re, text)].map((m) => ({ kind, start: m.index, end: m.index + m[0].length }));

const overwrite = (text: string, re: RegExp) => text.replace(re, (m) => 'x'.repeat(m.length));

// --- Email ---------------------------------------------------------------------------------

const EMAIL =
  /(?<![\w.%+-])[A-Za-z0-9][\w.%+-]*(?: ?@ ?)[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?: ?\. ?[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)* ?\. ?(?:[a-z]{2,24}|[A-Z]{2,24})(?![\w-])/g;

export const findEmails = (text: string) => spansOf('email', EMAIL, text);

// --- Phone ---------------------------------------------------------------------------------

const DATE = /(?<![\w.\/-])(?:\d{4}[-.\/]\d{1,2}[-.\/]\d{1,2}|\d{1,2}[-.\/]\d{1,2}[-.\/](?:\d{4}|\d{2}))(?![\w]|[-.\/]\d)/g;
const PHONE_CANDIDATE = /(?<![\w+.\/,-])(?:\+ ?)?\(?\d[\d ().-]{5,}\d(?![\w\/-]|[.,]\d)/g;
const DIGIT_GROUP = /\+?\(?\d+\)?/g;
const CURRENCY_BEFORE = /[$€£¥₹]\s?$/;
const PHONE_WORD_BEFORE = /(?:phone|tel|mobile|mob|cell|call|whatsapp|fax|contact)\b[^\d\n\t]{0,12}\t?$/i;
/** Enough of the text before a number for both tests above, and one character for the \b. */
const BEFORE_TAIL = 24;

interface Group {
  start: number;
  end: number;
  digits: number;
}

function acceptablePhone(text: string, groups: readonly Group[]): boolean {
  const digits = groups.reduce((n, g) => n + g.digits, 0);
  if (digits < 8 || digits > 15) return false;
  const start = groups[0].start;
  const run = text.slice(start, groups[groups.length - 1].end);
  const before = text.slice(Math.max(0, start - BEFORE_TAIL), start);
  if (CURRENCY_BEFORE.test(before)) return false;
  if (groups.slice(1).some((g) => g.digits < 2)) return false;
  if (run.includes('.') && !run.startsWith('+') && !/^\d{3}\.\d{3}\.\d{4}$/.test(run)) return false;
  return groups.length > 1 || run.startsWith('+') || PHONE_WORD_BEFORE.test(before);
}

export function findPhones(row: string): Span[] {
  const text = row.slice(0, PHONE_SCAN_LIMIT);
  const masked = overwrite(text, DATE);
  const spans: Span[] = [];
  for (const c of matches(PHONE_CANDIDATE, masked)) {
    const groups: Group[] = [...matches(DIGIT_GROUP, c[0])].map((g) => ({
      start: c.index + g.index,
      end: c.index + g.index + g[0].length,
      digits: g[0].replace(/\D/g, '').length,
    }));
    let i = 0;
    while (i < groups.length) {
      let j = i;
      let sum = 0;
      while (j < groups.length && sum + groups[j].digits <= 15) sum += groups[j++].digits;
      while (j > i && !acceptablePhone(text, groups.slice(i, j))) j--;
      if (j > i) {
        spans.push({ kind: 'phone', start: groups[i].start, end: groups[j - 1].end });
        i = j;
      } else i++;
    }
  }
  return spans;
}

// --- Card ----------------------------------------------------------------------------------

const CARD = /(?<![\w.,\/+-])\d(?:[ -]?\d){12,18}(?![\w\/-]|[.,]\d)/g;

export function luhn(digits: string): boolean {
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = digits.charCodeAt(digits.length - 1 - i) - 48;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

function cardCounts(m: string): boolean {
  if (m[0] < '2' || m[0] > '6') return false;
  if (m.includes(' ') && m.includes('-')) return false;
  const lengths = m.split(/[ -]/).map((g) => g.length);
  const shape = lengths.join('-');
  const grouped =
    lengths.length === 1 ||
    (lengths.length >= 4 && lengths.slice(0, -1).every((n) => n === 4) && lengths[lengths.length - 1] <= 4) ||
    shape === '4-6-5' ||
    shape === '4-6-4';
  return grouped && (luhn(m.replace(/\D/g, '')) || shape === '4-4-4-4');
}

export const findCards = (text: string) => spansOf('card', CARD, text).filter((s) => cardCounts(text.slice(s.start, s.end)));

// --- IBAN ----------------------------------------------------------------------------------

const IBAN = /(?<![A-Za-z0-9])[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?(?![A-Za-z0-9])/g;

/** The ISO 13616 check: 15 to 34 characters whose rearranged number is 1 modulo 97. */
export function ibanValid(s: string): boolean {
  if (s.length < 15 || s.length > 34) return false;
  const moved = s.slice(4) + s.slice(0, 4);
  let rest = 0;
  for (const c of moved) {
    const code = c.charCodeAt(0);
    rest = code >= 65 ? (rest * 100 + code - 55) % 97 : (rest * 10 + code - 48) % 97;
  }
  return rest === 1;
}

export function findIbans(text: string): Span[] {
  const spans: Span[] = [];
  for (const m of matches(IBAN, text)) {
    const pieces = m[0].split(' ');
    for (let n = pieces.length; n >= 1; n--) {
      const prefix = pieces.slice(0, n).join(' ');
      if (ibanValid(prefix.replace(/ /g, ''))) {
        spans.push({ kind: 'iban', start: m.index, end: m.index + prefix.length });
        break;
      }
    }
  }
  return spans;
}

// --- IP ------------------------------------------------------------------------------------

const OCTET = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)';
const IPV4 = new RegExp(`(?<![\\w.])(?:${OCTET}\\.){3}${OCTET}(?:\\/(?:3[0-2]|[12]?\\d))?(?::\\d{1,5})?(?!\\w|\\.\\d)`, 'g');
const CLOCK = /(?<![\w:.])\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,6})?(?![\w:]|[.,]\d)/g;
const IPV6 =
  /(?<![\w:.])(?:[0-9A-Fa-f]{1,4}|(?=:))(?:(?: :{1,2}|:{1,2} ?)[0-9A-Fa-f]{0,4}|\.[0-9A-Fa-f]{1,4}){1,7}(?:\/\d{1,3})?(?![\w:]|\.[0-9A-Fa-f])/g;
const PIECE_BEFORE = /[0-9A-Fa-f]{1,4} $/;
const PIECE_AFTER = /^ [0-9A-Fa-f]{1,4}(?![\w:.])/;

const HEX_ADDRESS = /^[0-9A-Fa-f:]+$/;

function wellFormedV6(s: string): boolean {
  const doubles = s.split('::').length - 1;
  if (doubles > 1) return false;
  const groups = doubles ? s.split('::').flatMap((h) => (h === '' ? [] : h.split(':'))) : s.split(':');
  if (!groups.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g))) return false;
  return doubles ? groups.length < 8 : groups.length === 8;
}

/** Whether a text reads as an IPv6 address (recognition may have put spaces beside its colons). */
export function ipv6Valid(text: string): boolean {
  const s = text.replace(/ *(:+) */g, '$1');
  if (!/\d/.test(s)) return false;
  const parts = s.split(/[:. ]+/).filter((p) => p !== '');
  if (HEX_ADDRESS.test(s) && wellFormedV6(s)) return parts.length >= 2;
  return !s.includes('::') && (s.match(/:/g) ?? []).length >= 2 && parts.length >= 5 && parts.length <= 8 && parts.some((p) => p.length >= 3);
}

function findIpv6(text: string): Span[] {
  const masked = overwrite(text, CLOCK);
  const spans: Span[] = [];
  for (const m of matches(IPV6, masked)) {
    const start = m.index;
    const end = start + m[0].length;
    const prefixed = /\/\d{1,3}$/.exec(m[0]);
    const c = prefixed ? m[0].slice(0, prefixed.index) : m[0];
    const alone = ipv6Valid(c);
    const usable = (p: string | undefined): p is string => p !== undefined && (!alone || /\d/.test(p));
    let before: string | undefined;
    const b = PIECE_BEFORE.exec(masked.slice(Math.max(0, start - 5), start));
    if (b) {
      const at = start - (b[0].length);
      if (at === 0 || !/[\w:.]/.test(masked[at - 1])) before = b[0].slice(0, -1);
    }
    const after = prefixed ? undefined : PIECE_AFTER.exec(masked.slice(end, end + 7))?.[0].slice(1);
    const afterOk = after !== undefined && !/[\w:.]/.test(masked[end + 1 + after.length] ?? '');
    if (usable(before) && ipv6Valid(`${before} ${c}`)) spans.push({ kind: 'ip', start: start - before.length - 1, end });
    else if (afterOk && usable(after) && ipv6Valid(`${c} ${after}`)) spans.push({ kind: 'ip', start, end: end + 1 + after!.length });
    else if (alone) spans.push({ kind: 'ip', start, end });
  }
  return spans;
}

export const findIps = (text: string) => [...spansOf('ip', IPV4, text), ...findIpv6(text)];

// --- Keys and passwords --------------------------------------------------------------------

const SECRET_PARAMETER =
  /[?&](?:x-amz-signature|x-amz-credential|x-amz-security-token|x-goog-signature|x-goog-credential|sig|signature|token|access_token|api_key|apikey|key|code|secret)=[^&\s"'<>]{6,}/gi;
// The leading run of name characters is bounded so a long run of them cannot make the scan quadratic.
const ASSIGNMENT =
  /(?<![A-Za-z0-9])[A-Za-z_-]{0,64}(?:password|passwd|passphrase|secret(?:[ _-]?key)?|token|api[ _-]?key|access[ _-]?key|private[ _-]?key)["'“”‘’]?\s*[:=]\s*["'“”‘’]?([^\s"'“”‘’,;]{4,})/gi;
const BEARER = /\bbearer\s+([A-Za-z0-9._~+\/-]{8,}=*)/gi;
const MASKED = /^[*•●·∙.]+$/;

function valueSpans(re: RegExp, text: string): Span[] {
  const spans: Span[] = [];
  for (const m of matches(re, text)) {
    const value = m[1];
    if (MASKED.test(value)) continue;
    const start = m.index + m[0].length - value.length;
    spans.push({ kind: 'key', start, end: start + value.length });
  }
  return spans;
}

export const findKeys = (text: string): Span[] => [
  ...spansOf('key', tokenPattern(), text),
  ...spansOf('key', SECRET_PARAMETER, text),
  ...valueSpans(ASSIGNMENT, text),
  ...valueSpans(BEARER, text),
];

// --- Merging -------------------------------------------------------------------------------

/** Every detector's spans over a row's text, overlaps merged into the span of the stronger kind. */
export function findSpans(text: string): Span[] {
  const all = [...findKeys(text), ...findIbans(text), ...findCards(text), ...findEmails(text), ...findIps(text), ...findPhones(text)];
  all.sort((a, b) => PRIORITY.indexOf(a.kind) - PRIORITY.indexOf(b.kind) || a.start - b.start);
  const kept: Span[] = [];
  for (const s of all) {
    const into = kept.find((k) => s.start < k.end && k.start < s.end);
    if (into) {
      into.start = Math.min(into.start, s.start);
      into.end = Math.max(into.end, s.end);
    } else kept.push({ ...s });
  }
  return kept.sort((a, b) => a.start - b.start);
}
