// The pin page's rules, without the DOM: opacity steps, the width a grip drag asks for and the
// point it keeps fixed, the keys, and the queue that keeps one resize call in flight.

export const LOWEST_OPACITY = 0.2;
export const OPACITY_STEP = 0.1;
export const SLIDER_MIN_WIDTH = 220;
export const ZOOM_STEP = 1.25;
export const OUTLINE_MS = 600;
export const SUCCESS_MS = 1500;
export const FAILURE_MS = 4000;

/** Clamped to 0.2 … 1 and rounded to hundredths; anything that is not a finite number is 1. */
export function normaliseOpacity(value: unknown): number {
  const v = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(v)) return 1;
  return Math.round(Math.min(1, Math.max(LOWEST_OPACITY, v)) * 100) / 100;
}

export function percent(value: number): string {
  return `${Math.round(value * 100)}%`;
}

export type Grip = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';
export const GRIPS: readonly Grip[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

/** The width a grip drag asks for after moving (dx, dy) from its press. */
export function requestedWidth(grip: Grip, dx: number, dy: number, startW: number, startH: number): number {
  const horizontal = grip.includes('e') ? startW + dx : grip.includes('w') ? startW - dx : null;
  const ratio = startH > 0 ? startW / startH : 1;
  const vertical = grip.includes('s') ? (startH + dy) * ratio : grip.includes('n') ? (startH - dy) * ratio : null;
  if (horizontal === null) return vertical ?? startW;
  if (vertical === null) return horizontal;
  return Math.abs(vertical - startW) > Math.abs(horizontal - startW) ? vertical : horizontal;
}

/** The point of the window that stays where it is: the side opposite the grip. */
export function fixedPoint(grip: Grip): { fx: number; fy: number } {
  return {
    fx: grip.includes('e') ? 0 : grip.includes('w') ? 1 : 0.5,
    fy: grip.includes('s') ? 0 : grip.includes('n') ? 1 : 0.5,
  };
}

export type Action = 'close' | 'copy' | 'edit' | 'bigger' | 'smaller' | 'own' | 'up' | 'down';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** The action of a key; Ctrl is the command key here. Arrows belong to a focused slider. */
export function actionForKey(e: KeyPress, sliderFocused: boolean): Action | null {
  if (e.altKey) return null;
  const plain = !e.ctrlKey && !e.shiftKey && !e.metaKey;
  if (plain && e.key === 'Escape') return 'close';
  if (plain && !sliderFocused && e.key === 'ArrowUp') return 'up';
  if (plain && !sliderFocused && e.key === 'ArrowDown') return 'down';
  if (!e.ctrlKey || e.metaKey) return null;
  const key = e.key.toLowerCase();
  if (key === 'c' && !e.shiftKey) return 'copy';
  if (key === '=' || key === '+') return 'bigger';
  if (key === '-' || key === '_') return 'smaller';
  if (key === '0' && !e.shiftKey) return 'own';
  return null;
}

export interface ResizeRequest {
  width: number;
  fx: number;
  fy: number;
}

/**
 * Resize requests: each replaces the pending one; at most one call is in flight, and when it
 * answers the newest pending request (if any) goes next, so intermediate positions are skipped.
 */
export class ResizeQueue {
  private pending: ResizeRequest | null = null;
  private inFlight = false;

  constructor(
    private readonly send: (r: ResizeRequest) => Promise<number>,
    private readonly answered: (width: number) => void,
    private readonly failed: (e: unknown) => void,
  ) {}

  request(r: ResizeRequest): void {
    this.pending = r;
    if (!this.inFlight) void this.drain();
  }

  private async drain(): Promise<void> {
    this.inFlight = true;
    while (this.pending) {
      const next = this.pending;
      this.pending = null;
      try {
        this.answered(await this.send(next));
      } catch (e) {
        this.failed(e);
      }
    }
    this.inFlight = false;
  }
}
