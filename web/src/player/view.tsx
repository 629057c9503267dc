// The player's view: the stage with the video, the control bar, the bottom bar, the trim bar
// and the GIF panel, all drawn from the state.
import { Icon } from '../shared/Icon';
import { NEEDS_STORAGE } from '../shared/copied';
import { clock, failureTitle, percentage, retryLabel, shortLink, sizeText } from '../shared/videoUpload';
import {
  BIG_GIF_BYTES,
  GIF_RATES,
  GIF_WIDTHS,
  LABELS_FROM_W,
  clockTexts,
  gifOutputSize,
  gifPartText,
  gifTooLong,
  gifTooLongNote,
  gifWidthAllowed,
  preciseTime,
  rangeChanged,
  trimHint,
} from './logic';
import { disabledReason, factsLine, type State } from './state';

export interface Actions {
  toggle(): void;
  seek(t: number): void;
  mute(): void;
  speed(): void;
  openTrim(): void;
  moveHandle(which: 'start' | 'end', t: number): void;
  setActive(which: 'start' | 'end' | null): void;
  saveTrim(replace: boolean): void;
  cancelTrim(): void;
  retryTrim(): void;
  openGif(): void;
  chooseGif(patch: { width?: number; fps?: number }): void;
  saveGif(): void;
  cancelGif(): void;
  retryGif(): void;
  closeGif(): void;
  trimFirst(): void;
  trash(): void;
  reveal(path: string): void;
  upload(): void;
  cancelUpload(): void;
  copyLink(): void;
  openStorage(): void;
  playRange(): void;
}

interface Props {
  state: State;
  actions: Actions;
}

// Presses that follow the pointer until the button is let go.
function drag(e: PointerEvent, move: (x: number) => void): void {
  const target = e.currentTarget as HTMLElement;
  target.setPointerCapture?.(e.pointerId);
  const onMove = (m: PointerEvent) => move(m.clientX);
  const onUp = () => {
    target.removeEventListener('pointermove', onMove);
    target.removeEventListener('pointerup', onUp);
    target.removeEventListener('pointercancel', onUp);
  };
  target.addEventListener('pointermove', onMove);
  target.addEventListener('pointerup', onUp);
  target.addEventListener('pointercancel', onUp);
}

function fractionAt(el: HTMLElement, x: number): number {
  const r = el.getBoundingClientRect();
  return r.width > 0 ? Math.max(0, Math.min(1, (x - r.left) / r.width)) : 0;
}

function PositionBar({ state, actions }: Props) {
  const press = (e: PointerEvent) => {
    if (e.button !== 0 || !(state.duration > 0)) return;
    const bar = e.currentTarget as HTMLElement;
    actions.seek(fractionAt(bar, e.clientX) * state.duration);
    drag(e, (x) => actions.seek(fractionAt(bar, x) * state.duration));
  };
  return (
    <div class="position" onPointerDown={press} role="slider" aria-label="Position">
      <div class="position-track">
        <div class="position-fill" data-live="position" />
      </div>
      <div class="position-thumb" data-live="thumb" />
    </div>
  );
}

function TrimBar({ state, actions }: Props) {
  const t = state.trim!;
  const d = state.duration || 1;
  const pct = (v: number) => `${((v / d) * 100).toFixed(2)}%`;
  const press = (e: PointerEvent) => {
    if (e.button !== 0 || t.phase !== 'choose') return;
    const bar = e.currentTarget as HTMLElement;
    const handle = (e.target as HTMLElement).closest<HTMLElement>('[data-handle]')?.dataset.handle as
      | 'start'
      | 'end'
      | undefined;
    const at = fractionAt(bar, e.clientX) * d;
    if (handle) {
      const offset = at - t[handle];
      drag(e, (x) => actions.moveHandle(handle, fractionAt(bar, x) * d - offset));
    } else {
      actions.seek(Math.max(t.start, Math.min(at, t.end)));
    }
  };
  const chipAt = t.active ? t[t.active] : null;
  return (
    <div class={`trim-bar${t.phase === 'working' || t.phase === 'saving' ? ' busy' : ''}`} onPointerDown={press}>
      <div class="trim-out" style={{ left: 0, width: pct(t.start) }} />
      <div class="trim-kept" style={{ left: pct(t.start), width: pct(t.end - t.start) }} />
      <div class="trim-out" style={{ left: pct(t.end), right: 0 }} />
      <div class="trim-head" data-live="head" />
      {(['start', 'end'] as const).map((which) => (
        <button
          key={which}
          type="button"
          class={`trim-handle ${which}`}
          data-handle={which}
          aria-label={which === 'start' ? 'Start of the kept part' : 'End of the kept part'}
          style={{ left: pct(t[which]) }}
          onFocus={() => actions.setActive(which)}
          onBlur={() => actions.setActive(null)}
        />
      ))}
      {chipAt !== null && (
        <span class="trim-chip" style={{ left: pct(chipAt) }}>
          {preciseTime(chipAt)}
        </span>
      )}
    </div>
  );
}

function ControlBar({ state, actions }: Props) {
  const [now, total] = clockTexts(state.time, state.duration, !!state.trim);
  return (
    <div class="controls">
      <button
        type="button"
        class="icon-button play"
        data-tip={state.trim ? 'Play the kept part' : state.playing ? 'Pause' : 'Play'}
        data-tip-keys="Space"
        aria-label={state.playing ? 'Pause' : 'Play'}
        onClick={state.trim ? actions.playRange : actions.toggle}
      >
        <Icon name={state.playing ? 'pause' : 'play'} size={16} />
      </button>
      <span class="clock">
        <span class="now">{now}</span> / <span class="total">{total}</span>
      </span>
      {state.trim ? <TrimBar state={state} actions={actions} /> : <PositionBar state={state} actions={actions} />}
      {!state.trim && (
        <>
          <button
            type="button"
            class="icon-button mute"
            data-tip={state.muted ? 'Unmute' : 'Mute'}
            data-tip-keys="M"
            aria-label={state.muted ? 'Unmute' : 'Mute'}
            onClick={actions.mute}
          >
            <Icon name="sound" size={16} style={state.muted ? 'opacity:.4' : ''} />
          </button>
          <button type="button" class="speed" data-tip="Change the speed" onClick={actions.speed}>
            {state.rate}×
          </button>
        </>
      )}
    </div>
  );
}

function TrimRow({ state, actions }: Props) {
  const t = state.trim!;
  const linked = state.upload?.state === 'done' && !!state.upload.link;
  if (t.phase === 'working' || t.phase === 'saving') {
    return (
      <div class="trim-row">
        {t.phase === 'saving' && (
          <>
            <progress max={100} value={t.pct} />
            <span class="trim-text">Trimming… {t.pct}%</span>
          </>
        )}
        <button type="button" onClick={actions.cancelTrim}>
          Cancel
        </button>
      </div>
    );
  }
  if (t.phase === 'failed') {
    return (
      <div class="trim-row">
        <span class="trim-text error">Couldn’t trim the video. {t.error}</span>
        <button type="button" onClick={actions.cancelTrim}>
          Cancel
        </button>
        <button type="button" class="primary" onClick={actions.retryTrim}>
          Try again
        </button>
      </div>
    );
  }
  const changed = rangeChanged(t, state.duration);
  return (
    <div class="trim-row">
      <span class="trim-text">{trimHint(t, state.duration, linked)}</span>
      <button type="button" onClick={actions.cancelTrim}>
        Cancel
      </button>
      <button type="button" disabled={!changed || linked} onClick={() => actions.saveTrim(true)}>
        Replace original
      </button>
      <button type="button" class="primary" disabled={!changed} onClick={() => actions.saveTrim(false)}>
        Save as new
      </button>
    </div>
  );
}

function UploadButton({ state, actions }: Props) {
  const u = state.upload;
  if (u?.state === 'uploading') {
    return (
      <button type="button" class="upload busy" onClick={actions.cancelUpload}>
        {percentage(u.sent ?? 0, u.total ?? 0)}%<span class="divider" />
        Cancel upload
      </button>
    );
  }
  if (u?.state === 'done') {
    if (!u.link) {
      return (
        <button type="button" class="upload" data-tip="Add a link address in Settings" onClick={actions.openStorage}>
          Open Settings
        </button>
      );
    }
    return (
      <button type="button" class="upload" data-tip="Copy the link again" onClick={actions.copyLink}>
        <Icon name={state.copied ? 'check' : 'link'} size={14} />
        {state.copied ? 'Copied' : 'Copy link'}
      </button>
    );
  }
  return (
    <button type="button" class="upload primary" onClick={actions.upload}>
      <Icon name="upload" size={14} />
      {u?.state === 'failed' ? retryLabel(u.resume_pct) : 'Upload and copy link'}
    </button>
  );
}

function BottomBar({ state, actions }: Props) {
  const u = state.upload;
  const uploading = u?.state === 'uploading';
  const off = disabledReason(state);
  const labels = state.winW >= LABELS_FROM_W;
  let line: string;
  if (uploading) line = 'Trim is off while the video uploads.';
  else if (u && (u.state === 'done' || uploading))
    line = u.link ? shortLink(u.link) : 'Uploaded. Add a link address in Settings to get a link.';
  else if (state.trimmedLinked) line = 'The link you shared still shows the full video. Upload again to share the trimmed one.';
  else line = factsLine(state, clock, (n) => sizeText(n));
  return (
    <div class="bottom">
      {uploading && (
        <div class="upload-line" style={{ width: `${(((u.sent ?? 0) / Math.max(1, u.total ?? 0)) * 100).toFixed(1)}%` }} />
      )}
      <span class="facts">{line}</span>
      <button
        type="button"
        class="tool trim"
        disabled={!!off || uploading || !!state.trim || !!state.gif}
        data-tip={off ?? (uploading ? 'Trim is off while the video uploads.' : 'Trim')}
        data-tip-keys="T"
        onClick={actions.openTrim}
      >
        <Icon name="trim" size={15} />
        {labels && 'Trim'}
      </button>
      <button
        type="button"
        class="tool gif"
        disabled={!!off || !!state.gif}
        data-tip={off ?? 'Save as GIF'}
        onClick={actions.openGif}
      >
        <Icon name="gif" size={15} />
        {labels && 'Save as GIF'}
      </button>
      <button
        type="button"
        class="tool trash"
        disabled={uploading || !state.file}
        data-tip="Move to Trash"
        aria-label="Move to Trash"
        onClick={actions.trash}
      >
        <Icon name="trash" size={15} />
      </button>
      <button type="button" class="tool reveal" disabled={!state.file} onClick={() => state.file && actions.reveal(state.file.path)}>
        Show in Files
      </button>
      <UploadButton state={state} actions={actions} />
    </div>
  );
}

function GifPanel({ state, actions }: Props) {
  const g = state.gif!;
  const vw = state.width || g.plan?.video_width || 0;
  const vh = state.height || g.plan?.video_height || 0;
  const tooLong = gifTooLong(g.start, g.end);
  const top = state.winH >= 500 ? 40 : 12;
  let body;
  if (g.phase === 'making') {
    body = (
      <>
        <progress max={100} value={g.pct} />
        <p class="gif-status">Making the GIF… {g.pct}%</p>
        <div class="gif-buttons">
          <button type="button" onClick={actions.cancelGif}>
            Cancel
          </button>
        </div>
      </>
    );
  } else if (g.phase === 'done' && g.made) {
    body = (
      <>
        <p class="gif-status">GIF saved</p>
        <p class="gif-made">
          {g.made.name} · {sizeText(g.made.bytes)}
        </p>
        {g.made.folder && <p class="gif-made">Saved to {g.made.folder}</p>}
        <div class="gif-buttons">
          <button type="button" onClick={() => actions.reveal(g.made!.path)}>
            Show in Files
          </button>
          <button type="button" class="primary" onClick={actions.closeGif}>
            Done
          </button>
        </div>
      </>
    );
  } else if (g.phase === 'failed') {
    body = (
      <>
        <p class="gif-status error">Couldn’t make the GIF.</p>
        <p class="gif-note">{g.error}</p>
        <div class="gif-buttons">
          <button type="button" onClick={actions.cancelGif}>
            Cancel
          </button>
          <button type="button" class="primary" onClick={actions.retryGif}>
            Try again
          </button>
        </div>
      </>
    );
  } else {
    const uploading = state.upload?.state === 'uploading';
    body = (
      <>
        <p class="gif-part">{gifPartText(g.start, g.end, g.whole, state.duration)}</p>
        <div class="gif-row" role="radiogroup" aria-label="Width">
          {GIF_WIDTHS.map((w) => {
            const [ow, oh] = gifOutputSize(w, vw, vh);
            return (
              <button
                type="button"
                key={w}
                data-choice="width"
                aria-pressed={g.width === w}
                class={g.width === w ? 'chosen' : ''}
                disabled={!gifWidthAllowed(w, vw)}
                onClick={() => actions.chooseGif({ width: w })}
              >
                {w} px <small>{`${ow} × ${oh}`}</small>
              </button>
            );
          })}
        </div>
        {GIF_WIDTHS.some((w) => !gifWidthAllowed(w, vw)) && <p class="gif-note">The video is {vw} px wide.</p>}
        <div class="gif-row" role="radiogroup" aria-label="Frames a second">
          {GIF_RATES.map((r) => (
            <button
              type="button"
              key={r}
              data-choice="fps"
              aria-pressed={g.fps === r}
              class={g.fps === r ? 'chosen' : ''}
              onClick={() => actions.chooseGif({ fps: r })}
            >
              {r}
            </button>
          ))}
        </div>
        <p class="gif-size">
          <span>Size</span> <span>{g.plan ? `About ${sizeText(g.plan.bytes)}` : '…'}</span>
        </p>
        {tooLong && (
          <p class="gif-note">
            {gifTooLongNote(g.start, g.end)}{' '}
            <button
              type="button"
              disabled={uploading}
              data-tip={uploading ? 'Trim is off while the video uploads.' : undefined}
              onClick={actions.trimFirst}
            >
              Trim it first
            </button>
          </p>
        )}
        {g.planFailed && <p class="gif-note">Couldn’t estimate how big the GIF will be.</p>}
        {g.plan && g.plan.bytes > BIG_GIF_BYTES && (
          <p class="gif-note">That’s a big GIF. A smaller width or a shorter part makes it quicker to share.</p>
        )}
        {g.plan?.sound && <p class="gif-note">GIFs have no sound.</p>}
        <div class="gif-buttons">
          <button type="button" onClick={actions.cancelGif}>
            Cancel
          </button>
          <button type="button" class="primary" disabled={tooLong} onClick={actions.saveGif}>
            Save GIF
          </button>
        </div>
      </>
    );
  }
  return (
    <div class="gif-scrim">
      <div class="gif-panel" role="dialog" aria-modal="true" aria-label="Save as GIF" style={{ marginTop: `${top}px` }}>
        <h2>Save as GIF</h2>
        {body}
      </div>
    </div>
  );
}

export function View({ state, actions }: Props) {
  const u = state.upload;
  const uploadProblem = u?.state === 'failed' ? `${failureTitle(u.resume_pct)}. ${(u.error ?? '').replace(/ The video is still saved\.$/, '')}` : null;
  const problem = state.problem ?? uploadProblem;
  return (
    <div class="player">
      <div class="stage" onClick={(e) => (e.target as HTMLElement).closest('.toast, .banner') || actions.toggle()}>
        <div class="screen" />
        {!state.playing && state.file && !state.broken && (
          <div class="big-play" aria-hidden="true">
            <Icon name="play" size={36} />
          </div>
        )}
        {state.noStore && (
          <div class="banner">
            {NEEDS_STORAGE}
            <button type="button" data-tip="Open Settings at Storage" onClick={actions.openStorage}>
              Set up
            </button>
          </div>
        )}
        {state.toast && !problem && (
          <div class="toast success" role="status">
            <Icon name="check" size={14} />
            {state.toast}
          </div>
        )}
        {problem && (
          <div class="toast error" role="alert">
            <Icon name="error" size={14} />
            {problem}
          </div>
        )}
      </div>
      <ControlBar state={state} actions={actions} />
      {state.trim ? (
        <div class="bottom">
          <TrimRow state={state} actions={actions} />
        </div>
      ) : (
        <BottomBar state={state} actions={actions} />
      )}
      {state.gif && <GifPanel state={state} actions={actions} />}
    </div>
  );
}

