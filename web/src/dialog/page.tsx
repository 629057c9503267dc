// The dialog page: fetches the dialog it is to draw, draws it as one card, reports the card's
// height so that the core can size and show the window, and sends back the chosen button.
import { render } from 'preact';
import { Icon } from '../shared/Icon';
import { invoke } from '../shared/ipc';
import type { Platform } from '../shared/platform';
import {
  acceptsPress,
  errorText,
  initialState,
  keyAction,
  nextFocus,
  PROBLEM_MS,
  problemText,
  view,
  type Spec,
  type State,
} from './logic';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

export function start(page: PageStart): void {
  const state: State = initialState(page.query);
  let problemTimer: ReturnType<typeof setTimeout> | undefined;
  const log = (message: string) => {
    page.pageLog(message).catch(() => undefined);
  };

  const card = () => page.mount.querySelector<HTMLElement>('[data-dialog]');
  const defaultButton = () => page.mount.querySelector<HTMLButtonElement>('button[data-default]');
  const focusDefault = () => defaultButton()?.focus({ preventScroll: true });

  function press(index: number): void {
    if (!acceptsPress(state, index)) return;
    state.answered = true;
    invoke('dialog_answer', { id: state.id, index }).catch(() => undefined);
  }

  async function openMore(): Promise<void> {
    clearTimeout(problemTimer);
    try {
      await invoke('dialog_more', { id: state.id });
      state.opened = true;
      state.problem = null;
      draw();
    } catch (error) {
      log(`the link did not open: ${errorText(error)}`);
      state.opened = false;
      state.problem = problemText(error);
      draw();
      focusDefault();
      problemTimer = setTimeout(() => {
        state.problem = null;
        draw();
      }, PROBLEM_MS);
    }
  }

  function loseRing(): void {
    if (!state.ring) return;
    state.ring = false;
    draw();
  }

  function draw(): void {
    const spec = state.spec;
    render(
      spec ? <Card spec={spec} state={state} press={press} more={openMore} blur={loseRing} /> : null,
      page.mount,
    );
  }

  window.addEventListener('keydown', (e) => {
    if (!state.spec) return;
    const target = e.target as HTMLElement | null;
    const buttons = Array.from(card()?.querySelectorAll<HTMLButtonElement>('button') ?? []);
    const action = keyAction(e.key, e.shiftKey, target?.tagName === 'BUTTON', state.spec, buttons.length);
    if (action.kind === 'none') return;
    e.preventDefault();
    if (action.kind === 'press') {
      press(action.index);
    } else {
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      buttons[nextFocus(buttons.length, at, action.backwards)]?.focus({ preventScroll: true });
    }
  });

  (async () => {
    try {
      state.spec = await invoke<Spec>('dialog_spec', { id: state.id });
      draw();
      focusDefault();
      const height = card()?.getBoundingClientRect().height ?? 200;
      await invoke('dialog_shown', { id: state.id, height });
    } catch (error) {
      log(`could not draw: ${errorText(error)}`);
    }
  })();
}

interface CardProps {
  spec: Spec;
  state: State;
  press: (index: number) => void;
  more: () => void;
  blur: () => void;
}

function Card({ spec, state, press, more, blur }: CardProps) {
  const v = view(spec, state);
  return (
    <div data-dialog class="dlg" role="alertdialog" aria-modal="true" aria-labelledby="dlg-title">
      <div class="dlg-badge">
        <Icon name="mark" size={30} color="#2dd4bf" />
        <span class="dlg-tone" style={`background:${v.badge.background};color:${v.badge.glyph}`}>
          <Icon name={spec.icon} size={12} />
        </span>
      </div>
      <div id="dlg-title" class="dlg-title">
        {spec.title}
      </div>
      {v.hasText && <div class="dlg-text">{spec.text}</div>}
      {v.hasList && (
        <ul class="dlg-list">
          {spec.list.map((item, i) => (
            <li key={i}>
              <span class="dlg-dot" />
              <span>{item}</span>
            </li>
          ))}
        </ul>
      )}
      {v.facts.length > 0 && (
        <ul class="dlg-facts">
          {v.facts.map((f, i) => (
            <li key={i}>
              <span class="dlg-fact-mark">
                {f.lock ? <Icon name="lock" size={12} color="var(--tk-success)" /> : <span class="dlg-fact-dot" />}
              </span>
              <span>
                <b>{f.lead}</b> {f.text}
              </span>
            </li>
          ))}
        </ul>
      )}
      {v.hasMore && (
        <div class="dlg-more">
          {v.moreLink && (
            <button type="button" class="dlg-link" onClick={more}>
              {v.moreLabel}
            </button>
          )}
          {v.moreShown && <span class="dlg-note">Opened in your browser</span>}
          {v.moreFailed && (
            <span class="dlg-problem" role="alert">
              {v.moreProblem}
            </span>
          )}
        </div>
      )}
      <div class="dlg-buttons">
        {v.buttons.map((b) => {
          const look = b.primary ? 'primary' : b.danger ? 'danger' : b.ringed ? 'ringed' : b.aside ? 'aside' : 'plain';
          return [
            <button
              key={b.index}
              type="button"
              class={`dlg-button dlg-${look}`}
              data-default={b.ringed ? '' : undefined}
              onClick={() => press(b.index)}
              onBlur={b.ringed ? blur : undefined}
            >
              {b.label}
            </button>,
            b.aside ? <span key={`gap-${b.index}`} class="dlg-gap" /> : null,
          ];
        })}
      </div>
    </div>
  );
}
