// The modal card that asks what becomes of unsaved marks: on close, or before another capture opens.
import { useEffect, useRef } from 'preact/hooks';
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';
import { viewOf } from './questions';

export function QuestionCard({ ed }: { ed: EditorPage }) {
  const card = useRef<HTMLDivElement>(null);
  // A new question puts the focus on its last button; later redraws leave the focus alone.
  useEffect(() => {
    const buttons = card.current?.querySelectorAll('button');
    buttons?.[buttons.length - 1]?.focus();
  }, [ed.question]);
  if (!ed.question) return null;
  const v = viewOf(ed.question);
  return (
    <div class="ed-scrim">
      <div class="ed-question" ref={card} role="alertdialog" aria-modal="true" aria-labelledby="ed-question-title">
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
          {v.buttons.map((b) => (
            <button
              class={b.primary ? 'ed-primary' : undefined}
              data-answer={b.answer}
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
