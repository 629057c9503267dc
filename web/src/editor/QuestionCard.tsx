// The modal card that asks what becomes of unsaved marks: on close, or before another capture opens.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';
import { viewOf } from './questions';

export function QuestionCard({ ed }: { ed: EditorPage }) {
  if (!ed.question) return null;
  const v = viewOf(ed.question);
  const last = v.buttons.length - 1;
  return (
    <div class="ed-scrim">
      <div class="ed-question" role="alertdialog" aria-modal="true" aria-labelledby="ed-question-title">
        <Icon name="save" size={28} />
        <h2 id="ed-question-title">{v.title}</h2>
        <p>
          {v.waiting && <Icon name="busy" size={14} />} {v.body}
        </p>
        {v.note && (
          <p class="ed-question-note">
            <Icon name="info" size={14} /> {v.note}
          </p>
        )}
        <div class="ed-question-buttons">
          {v.buttons.map((b, i) => (
            <button
              class={b.primary ? 'ed-primary' : undefined}
              data-answer={b.answer}
              ref={i === last ? (el) => el?.focus() : undefined}
              onClick={() => ed.answer(b.answer)}
            >
              {b.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
