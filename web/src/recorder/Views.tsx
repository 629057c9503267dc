// The bar's views while recording, asking, saving and after a failure.
import { Icon } from '../shared/Icon';
import { clock } from '../shared/videoUpload';
import { noticeKind, type Model } from './bar';

export interface Actions {
  togglePause: () => void;
  stop: () => void;
  ask: (kind: 'discard' | 'restart') => void;
  restart: () => void;
  keep: () => void;
  throwAway: (kind: 'discard' | 'restart') => void;
  reveal: () => void;
  openLog: () => void;
  dismiss: () => void;
  play: () => void;
  upload: () => void;
  setUpLinks: () => void;
  cancelUpload: () => void;
  copyLink: () => void;
}

export function LiveBar({ model, act }: { model: Model; act: Actions }) {
  const notice = model.notice ? noticeKind(model.notice) : null;
  return (
    <div class="bar" data-bar data-view="live">
      {model.paused ? <Icon name="pause" size={12} color="#fcd34d" /> : <span class="dot" />}
      <span class="clock" data-clock>
        {clock(model.elapsed)}
      </span>
      {model.paused && <span class="amber">Paused</span>}
      {notice && (
        <span class="badge">
          <Icon name={notice.icon} size={12} />
          {notice.badge}
        </span>
      )}
      <span class="divider" />
      <button class="btn" onClick={act.togglePause} data-pause>
        <Icon name={model.paused ? 'play' : 'pause'} size={12} />
        {model.paused ? 'Resume' : 'Pause'}
      </button>
      <button class="icon-btn" aria-label="Start again" title="Start again" onClick={act.restart} data-restart>
        <Icon name="refresh" size={14} />
      </button>
      <button class="icon-btn" aria-label="Discard" title="Discard" onClick={() => act.ask('discard')} data-discard>
        <Icon name="trash" size={14} />
      </button>
      <button class="btn red" onClick={act.stop} data-stop>
        <Icon name="stop" size={12} />
        Stop
      </button>
    </div>
  );
}

export function Confirm({
  model,
  act,
  keepRef,
}: {
  model: Model;
  act: Actions;
  keepRef: (el: HTMLButtonElement | null) => void;
}) {
  const restart = model.asking === 'restart';
  return (
    <div class="bar" data-bar data-view="confirm" role="alertdialog">
      <Icon name="trash" size={16} color="#fda4af" />
      <div class="lines">
        <div class="title">{restart ? 'Start again?' : 'Discard this recording?'}</div>
        <div class="sub">{clock(model.elapsed)} so far. It won’t be saved.</div>
      </div>
      <span class="divider" />
      <button class="btn" ref={keepRef} onClick={act.keep} data-keep>
        Keep recording
      </button>
      <button class="btn red" onClick={() => act.throwAway(restart ? 'restart' : 'discard')} data-confirm>
        {restart ? 'Start again' : 'Discard'}
      </button>
    </div>
  );
}

export function Saving({ model }: { model: Model }) {
  return (
    <div class="bar" data-bar data-view="saving">
      <span class="spinner" data-spin />
      <span>Saving…</span>
      <span class="clock dim">{clock(model.elapsed)}</span>
    </div>
  );
}

export function Failure({
  text,
  hasPath,
  act,
  dismissRef,
  finder,
}: {
  text: string;
  hasPath: boolean;
  act: Actions;
  dismissRef: (el: HTMLButtonElement | null) => void;
  finder: string;
}) {
  return (
    <div class="bar failure" data-bar data-view="failure">
      <Icon name="error" size={16} color="#fca5a5" />
      <div class="lines">
        <div class="title">Recording stopped</div>
        <div class="sub wrap" data-failure-text>
          {text}
        </div>
      </div>
      {hasPath && (
        <button class="btn" onClick={act.reveal} aria-label={`Show in ${finder}`}>
          <Icon name="reveal" size={12} />
          Reveal
        </button>
      )}
      <button class="btn" onClick={act.openLog}>
        Open log
      </button>
      <button class="icon-btn" aria-label="Dismiss" ref={dismissRef} onClick={act.dismiss} data-dismiss>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
