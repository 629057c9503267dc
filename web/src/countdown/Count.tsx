import type { CountView } from './ticks';

/** The countdown: a ring that empties over the whole countdown, the digit, the words, the hint. */
export function Count({ view, digitRef }: { view: CountView; digitRef: (el: HTMLElement | null) => void }) {
  return (
    <div class="count" data-count role="status" aria-live="assertive">
      <div class="ring">
        <svg width="96" height="96" viewBox="0 0 96 96" aria-hidden="true">
          <circle class="track" cx="48" cy="48" r="42" />
          <circle class="progress" cx="48" cy="48" r="42" pathLength={1} style={{ animationDuration: `${view.total}s` }} />
        </svg>
        <span class="digit" ref={digitRef}>
          {view.n}
        </span>
      </div>
      <div class="line">
        {view.word} in {view.n}
      </div>
      <div class="hint">{view.hint}</div>
    </div>
  );
}
