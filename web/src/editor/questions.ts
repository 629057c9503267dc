// The questions the editor asks before its marks could be lost: when the window closes and when
// another capture is to be shown. Texts, buttons and keys, from the question and the page's state.
import { middleShorten } from './text';

export type TakeoverFrom = 'capture' | 'history' | 'paste' | { file: string };

/** What the core offers in place of the shown capture. */
export interface Takeover {
  from: TakeoverFrom;
  capture_id: number;
  saved: boolean;
}

export type Question = { kind: 'close' } | { kind: 'takeover'; request: Takeover; waiting: boolean };

export type Answer = 'keep' | 'discard' | 'save';

export interface QuestionView {
  title: string;
  body: string;
  waiting: boolean;
  note: string | null;
  buttons: { answer: Answer; label: string; primary: boolean }[];
}

const NAME_LENGTH = 28;

/** The question's title and the notice shown once the offered capture is open. */
export function takeoverTexts(from: TakeoverFrom): { title: string; opened: string } {
  if (from === 'capture') return { title: 'Open the new capture?', opened: 'Opened the new capture' };
  if (from === 'history') return { title: 'Open that capture?', opened: 'Opened that capture' };
  if (from === 'paste') return { title: 'Open the pasted picture?', opened: 'Opened the pasted picture' };
  const name = middleShorten(from.file, NAME_LENGTH);
  return { title: `Open “${name}”?`, opened: `Opened “${name}”` };
}

export function viewOf(q: Question): QuestionView {
  if (q.kind === 'close')
    return {
      title: 'Save your annotations?',
      body: "Your marks on this capture aren't saved yet.",
      waiting: false,
      note: null,
      buttons: [
        { answer: 'keep', label: 'Cancel', primary: false },
        { answer: 'discard', label: "Don't save", primary: false },
        { answer: 'save', label: 'Save', primary: true },
      ],
    };
  const { request, waiting } = q;
  return {
    title: takeoverTexts(request.from).title,
    body: waiting
      ? 'This capture is still uploading. Kinbolt asks about your marks once the link is ready.'
      : 'Your marks on this capture aren’t saved yet.',
    waiting,
    note:
      !waiting && request.from === 'capture' && request.saved ? 'Keep editing leaves the new capture in Recent captures.' : null,
    buttons: waiting
      ? [{ answer: 'keep', label: 'Keep editing', primary: false }]
      : [
          { answer: 'keep', label: 'Keep editing', primary: false },
          { answer: 'discard', label: 'Don’t save', primary: false },
          { answer: 'save', label: 'Save and open', primary: true },
        ],
  };
}

export type QuestionKey = { do: 'answer'; answer: Answer } | { do: 'focus'; index: number } | { do: 'button' } | { do: 'none' };

/**
 * A key press while a question is shown. `focused` is the index of the question's button that has
 * the focus, or null. Escape keeps, Enter off a button saves (not while waiting), Tab cycles.
 */
export function questionKey(q: Question, key: string, shift: boolean, focused: number | null): QuestionKey {
  const count = viewOf(q).buttons.length;
  if (key === 'Escape') return { do: 'answer', answer: 'keep' };
  if (key === 'Enter') {
    if (focused !== null) return { do: 'button' };
    return q.kind === 'takeover' && q.waiting ? { do: 'none' } : { do: 'answer', answer: 'save' };
  }
  if (key === 'Tab') {
    if (focused === null) return { do: 'focus', index: count - 1 };
    return { do: 'focus', index: (focused + (shift ? count - 1 : 1)) % count };
  }
  return { do: 'none' };
}

/** Whether an answer is taken: while the takeover waits for an upload, only keeping is. */
export const accepts = (q: Question, answer: Answer): boolean => !(q.kind === 'takeover' && q.waiting && answer !== 'keep');
