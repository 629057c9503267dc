// The welcome guide's state and how each action, key and capture outcome moves it. The page
// draws the state and runs the commands; everything that decides lives here.

export type Step = 1 | 2 | 3 | 4;
export type Tried = '' | 'done' | 'cancel';

export interface GuideState {
  step: Step;
  allowed: boolean;
  shortcut: string;
  waiting: boolean;
  reopenOffered: boolean;
  reopening: boolean;
  shooting: boolean;
  tried: Tried;
  /** When `welcome_allow` was last called (ms). */
  allowAt: number;
}

export function initialState(): GuideState {
  return {
    step: 1,
    allowed: false,
    shortcut: '',
    waiting: false,
    reopenOffered: false,
    reopening: false,
    shooting: false,
    tried: '',
    allowAt: 0,
  };
}

/** The first step: the greeting, or where a relaunch carries on. */
export function firstStep(resumed: boolean, allowed: boolean): Step {
  if (!resumed) return 1;
  return allowed ? 3 : 2;
}

export function moveTo(s: GuideState, step: Step): GuideState {
  return {
    ...s,
    step,
    reopenOffered: false,
    waiting: false,
    reopening: false,
    shooting: false,
    tried: step === 3 ? s.tried : '',
  };
}

export function next(s: GuideState): GuideState {
  if (s.step === 1) return moveTo(s, s.allowed ? 3 : 2);
  return moveTo(s, Math.min(4, s.step + 1) as Step);
}

export function back(s: GuideState): GuideState {
  if (s.step === 3 && s.allowed) return moveTo(s, 1);
  return moveTo(s, Math.max(1, s.step - 1) as Step);
}

export function skip(s: GuideState): GuideState {
  if (s.step >= 3) return moveTo(s, 4);
  return next(s);
}

/** Coming back to the window from the system's settings offers the relaunch. */
export const BACK_FROM_SETTINGS_MS = 1000;

export function focusGained(s: GuideState, now: number): GuideState {
  if (s.step === 2 && s.waiting && now - s.allowAt > BACK_FROM_SETTINGS_MS) {
    return { ...s, waiting: false, reopenOffered: true };
  }
  return s;
}

export type CaptureStatus = 'started' | 'done' | 'cancelled' | 'failed';

/** A practice capture's news; only the try-it step listens. */
export function captureNews(s: GuideState, status: string): GuideState {
  if (s.step !== 3) return s;
  if (status === 'started') return { ...s, shooting: true, tried: '' };
  return { ...s, shooting: false, tried: status === 'done' ? 'done' : 'cancel' };
}

export function captureLine(s: GuideState, status: string): string {
  return `capture ${status}: step ${s.step}, shooting ${s.shooting}, tried ${s.tried || 'nothing'}`;
}

export type Action = 'next' | 'allow' | 'reopen' | 'shoot' | 'retry' | 'finish';

/** What Return does on the step as it stands, or nothing. */
export function returnAction(s: GuideState): Action | null {
  switch (s.step) {
    case 1:
      return 'next';
    case 2:
      if (s.reopenOffered) return s.reopening ? null : 'reopen';
      return s.waiting ? null : 'allow';
    case 3:
      if (s.shooting) return null;
      if (s.tried === 'done') return 'next';
      if (s.tried === 'cancel') return 'retry';
      return 'shoot';
    case 4:
      return 'finish';
  }
}
