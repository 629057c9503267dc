// The dialog page's rules, free of the document: what the dialog's description draws, which presses count and
// where Tab moves the focus.

export interface Fact {
  lead: string;
  text: string;
  safe: boolean;
}

export interface DialogButton {
  label: string;
  look: string;
}

/** The dialog as `dialog_spec` gives it. */
export interface Spec {
  tone: string;
  icon: string;
  title: string;
  text: string;
  list: string[];
  facts?: Fact[] | null;
  more: { label: string } | null;
  buttons: DialogButton[];
  cancel: number;
  default: number;
}

export interface State {
  id: number;
  spec: Spec | null;
  answered: boolean;
  ring: boolean;
  opened: boolean;
  problem: string | null;
}

export const NO_BROWSER = 'Couldn’t open your browser.';
export const PROBLEM_MS = 8000;

export function initialState(query: URLSearchParams): State {
  return { id: Number(query.get('id')), spec: null, answered: false, ring: true, opened: false, problem: null };
}

export interface Badge {
  background: string;
  glyph: string;
}

export function badgeColours(tone: string): Badge {
  if (tone === 'warning') return { background: 'var(--tk-warning-bg)', glyph: 'var(--tk-warning)' };
  if (tone === 'error') return { background: 'var(--tk-error-bg)', glyph: 'var(--tk-error)' };
  return { background: 'var(--tk-accent-wash)', glyph: 'var(--tk-accent)' };
}

export interface ButtonView {
  label: string;
  index: number;
  primary: boolean;
  aside: boolean;
  danger: boolean;
  ringed: boolean;
  plain: boolean;
}

export function buttonViews(spec: Spec, ring: boolean): ButtonView[] {
  const anyPrimary = spec.buttons.some((b) => b.look === 'primary');
  return spec.buttons.map((b, index) => {
    const ringed = b.look === 'plain' && ring && index === spec.default && anyPrimary;
    return {
      label: b.label,
      index,
      primary: b.look === 'primary',
      aside: b.look === 'aside',
      danger: b.look === 'danger',
      ringed,
      plain: b.look === 'plain' && !ringed,
    };
  });
}

export interface View {
  hasText: boolean;
  hasList: boolean;
  facts: (Fact & { dot: boolean; lock: boolean })[];
  hasMore: boolean;
  moreLink: boolean;
  moreLabel: string;
  moreShown: boolean;
  moreFailed: boolean;
  moreProblem: string;
  badge: Badge;
  buttons: ButtonView[];
}

export function view(spec: Spec, state: State): View {
  const hasMore = spec.more != null;
  const problem = state.problem != null;
  return {
    hasText: (spec.text ?? '').trim() !== '',
    hasList: (spec.list ?? []).length > 0,
    facts: (spec.facts ?? []).map((f) => ({ ...f, dot: !f.safe, lock: f.safe })),
    hasMore,
    moreLink: hasMore && !problem,
    moreLabel: spec.more?.label ?? '',
    moreShown: hasMore && state.opened && !problem,
    moreFailed: hasMore && problem,
    moreProblem: state.problem ?? '',
    badge: badgeColours(spec.tone),
    buttons: buttonViews(spec, state.ring),
  };
}

/** Whether a press of button `index` is sent: the first valid one only. */
export function acceptsPress(state: State, index: number): boolean {
  if (state.answered || !state.spec) return false;
  return Number.isInteger(index) && index >= 0 && index < state.spec.buttons.length;
}

/** The text shown in place of the link after a failed open. */
export function problemText(error: unknown): string {
  return typeof error === 'string' && error !== '' ? error : NO_BROWSER;
}

/** An error value as log text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Where Tab (or Shift+Tab) moves the focus among `count` buttons from `current` (-1: none). */
export function nextFocus(count: number, current: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

export type KeyAction = { kind: 'press'; index: number } | { kind: 'tab'; backwards: boolean } | { kind: 'none' };

/** What a key press on the window does, once the dialog's description is loaded. */
export function keyAction(
  key: string,
  shift: boolean,
  fromButton: boolean,
  spec: Spec,
  buttonCount: number,
): KeyAction {
  if (key === 'Escape') return { kind: 'press', index: spec.cancel };
  if (key === 'Enter' && !fromButton) return { kind: 'press', index: spec.default };
  if (key === 'Tab' && buttonCount > 0) return { kind: 'tab', backwards: shift };
  return { kind: 'none' };
}
