// The card's view: the image card (thumbnail, what became of the capture, the action row) or the
// text card (what was read), and the countdown bar along the bottom edge.
import { Icon } from '../shared/Icon';
import type { CardModel, Presentation } from '../shared/card';

export interface CardActions {
  edit: () => void;
  link: () => void;
  share: (el: Element | null) => void;
  pin: () => void;
  reveal: () => void;
  openLog: () => void;
  copyText: () => void;
  textAgain: () => void;
  settings: () => void;
  close: () => void;
  thumbDown: (e: PointerEvent) => void;
  canvasRef: (el: HTMLCanvasElement | null) => void;
  barRef: (el: HTMLElement | null) => void;
}

interface Props {
  p: Presentation;
  m: CardModel;
  actions: CardActions;
}

function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}

function CloseButton({ actions }: { actions: CardActions }) {
  return (
    <button type="button" class="close" aria-label="Close" data-tip="Close" data-tip-keys="Esc" onClick={actions.close}>
      <Icon name="close" size={12} />
    </button>
  );
}

function Status({ p, m, actions }: Props) {
  const line = (icon: string | null, title: string, spin = false) => (
    <div class="title">
      {spin ? <Spinner /> : icon ? <Icon name={icon} size={14} /> : null}
      <span>{title}</span>
    </div>
  );
  const logButton = (
    <button type="button" class="inline" onClick={actions.openLog}>
      Open the log
    </button>
  );
  switch (p.phase) {
    case 'prep':
      return <>{line(null, 'Preparing capture…', true)}<div class="detail">One moment</div></>;
    case 'prepfail':
      return <>{line('error', 'Could not prepare capture')}<div class="detail">{logButton}</div></>;
    case 'editfail':
      return <>{line('error', 'Couldn’t open the editor')}<div class="detail">{m.editWhy} {logButton}</div></>;
    case 'problem':
      return <>{line('error', m.problem ?? '')}<div class="detail">{m.problemWhy ?? ''} {logButton}</div></>;
    case 'sharefail':
      return (
        <>
          {line('error', 'Couldn’t open Share.')}
          <div class="detail">
            {m.shareWhy}{' '}
            <button type="button" class="inline" onClick={(e) => actions.share(e.currentTarget as Element)}>
              Try again
            </button>
          </div>
        </>
      );
    case 'copied':
      return <>{line('check', 'Image copied to clipboard')}<div class="detail">Saved to {p.folder}</div></>;
    case 'nofile':
      return <>{line('check', 'Image copied to clipboard')}<div class="detail warn"><Icon name="warning" size={12} /> No local file · Edit to recover</div></>;
    case 'notclip':
      return <>{line('check', 'Saved')}<div class="detail warn"><Icon name="warning" size={12} /> Not copied · Edit to copy</div></>;
    case 'up':
      return <>{line(null, 'Getting a link', true)}<div class="detail"><div class="progress" /></div></>;
    case 'closing':
      return <>{line(null, 'Still uploading…', true)}<div class="detail">It closes once the link is ready</div></>;
    case 'linked':
      return <>{line('link', 'Link copied to clipboard')}<div class="detail">{p.link}</div></>;
    case 'notcopied':
      return (
        <>
          {line('link', "Uploaded, but the link wasn't copied")}
          <div class="detail">
            <span class="selectable">{p.link}</span>{' '}
            <button type="button" class="inline" onClick={actions.link}>{p.copyLabel}</button>
          </div>
        </>
      );
    case 'edited':
      return (
        <>
          {line('warning', 'Uploaded, but edited since')}
          <div class="detail">The link shows the old version <button type="button" class="inline" onClick={actions.link}>Upload again</button></div>
        </>
      );
    case 'fail':
      return (
        <>
          {line('error', 'Upload failed')}
          <div class="detail">{p.failDetail} <button type="button" class="inline" onClick={actions.link}>Try again</button></div>
        </>
      );
    case 'off':
      return (
        <>
          {line('storage', 'Share links need storage')}
          <div class="detail">Links are uploaded to your own storage. Add it once in Settings.</div>
          <div class="detail"><Icon name="check" size={12} /> {p.offNote}</div>
        </>
      );
    case 'nolink':
      return (
        <>
          {line('link', "Uploaded, but there's no link to copy")}
          <div class="detail"><button type="button" class="inline" onClick={actions.settings}>Add a link address</button></div>
        </>
      );
    default:
      return null;
  }
}

function ActionRow({ p, m, actions }: Props) {
  if (!p.actionRow) {
    return (
      <div class="actions">
        <button type="button" class="primary" data-tip="Open Settings at Storage" onClick={actions.settings}>Set up</button>
        <button type="button" onClick={actions.close}>Not now</button>
      </div>
    );
  }
  const linkTip =
    p.linkButton === 'Set up links'
      ? 'Share links need storage. Set up in Settings.'
      : p.linkButton === 'Get link'
        ? 'Upload and copy a share link'
        : 'Copy the link again';
  return (
    <div class="actions">
      <button type="button" data-tip="Edit this capture" disabled={p.disabled.edit} onClick={actions.edit}>
        <Icon name="edit" size={14} /> Edit
      </button>
      <button type="button" data-tip={linkTip} disabled={p.disabled.link} onClick={actions.link}>
        <Icon name="link" size={14} /> {p.linkButton}
      </button>
      <button
        type="button"
        class={m.shareOpen ? 'icon pressed' : 'icon'}
        aria-label="Share"
        data-tip="Share"
        disabled={p.disabled.share}
        onClick={(e) => actions.share(e.currentTarget as Element)}
      >
        <Icon name="share" size={14} />
      </button>
      <button type="button" class="icon" aria-label="Pin to the screen" data-tip="Pin to the screen" disabled={p.disabled.pin} onClick={actions.pin}>
        <Icon name="pin" size={14} />
      </button>
      <button type="button" class="icon" aria-label={p.revealLabel} data-tip={p.revealLabel} disabled={p.disabled.reveal} onClick={actions.reveal}>
        <Icon name={p.revealLabel === 'Open the log' ? 'report' : 'folder'} size={14} />
      </button>
    </div>
  );
}

function ImageCard(props: Props) {
  const { p, actions } = props;
  return (
    <>
      <div class="thumb-frame">
        {p.is.prep ? <div class="shimmer" /> : null}
        {p.thumbnail ? (
          <button
            type="button"
            class="thumb"
            aria-label="Edit this capture"
            disabled={p.disabled.thumbnail}
            onClick={actions.edit}
            onPointerDown={actions.thumbDown}
          >
            <canvas id="thumbnail" ref={actions.canvasRef} />
            <span class="thumb-tip">{p.thumbTip}</span>
          </button>
        ) : null}
        <CloseButton actions={actions} />
      </div>
      <div class="status">
        <Status {...props} />
      </div>
      <ActionRow {...props} />
    </>
  );
}

function TextCard({ p, actions }: Props) {
  if (p.is.tread) {
    return (
      <div class="text-card">
        <div class="title"><Spinner /><span>Reading the text…</span></div>
        <div class="actions"><button type="button" onClick={actions.close}>Close</button></div>
      </div>
    );
  }
  if (p.is.tnone) {
    return (
      <div class="text-card">
        <div class="title"><Icon name="info" size={14} /><span>No text found in that area</span></div>
        <div class="detail">Try a larger area, or text with more contrast.</div>
        <div class="actions">
          <button type="button" data-tip="Capture text again" onClick={actions.textAgain}>Try again</button>
          <button type="button" onClick={actions.close}>Close</button>
        </div>
      </div>
    );
  }
  return (
    <div class="text-card">
      <div class="title"><Icon name="check" size={14} /><span>Text copied to clipboard</span></div>
      <div class={p.fade ? 'lines fade' : 'lines'}>
        {p.lines.map((l, i) => (
          <div class="line" key={i}>{l}</div>
        ))}
      </div>
      <div class="detail count">{p.count}</div>
      <div class="actions">
        <button type="button" data-tip="Open the picture in the editor" onClick={actions.edit}>Edit</button>
        <button type="button" data-tip="Copy the text again" onClick={actions.copyText}>{p.textCopyLabel}</button>
        <button type="button" onClick={actions.close}>Close</button>
      </div>
    </div>
  );
}

export function CardView(props: Props) {
  const { p, actions } = props;
  return (
    <div class={`card phase-${p.phase}`} data-phase={p.phase}>
      {p.imageCard ? <ImageCard {...props} /> : <TextCard {...props} />}
      <div class={p.draining ? 'bar draining' : 'bar'}>
        <div class="strip" ref={actions.barRef} />
      </div>
    </div>
  );
}
