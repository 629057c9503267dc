// The card of a saved recording: saved, uploading, uploaded or upload failed.
import { Icon } from '../shared/Icon';
import { NEEDS_STORAGE } from '../shared/copied';
import { percentage, retryLabel, sizeText, type UploadView } from '../shared/videoUpload';
import { cardView, doneTitle, noticeKind, noticeLine, savedLine, uploadFailedTitle, uploadedLine } from './bar';
import type { Actions } from './Views';

export interface CardState {
  path: string;
  elapsed: number;
  notice: string | null;
  upload: UploadView | null;
  bytes: number;
  storageReady: boolean;
  copied: boolean;
  timeLeft: string;
  finder: string;
}

export function ResultCard({
  s,
  act,
  dismissRef,
}: {
  s: CardState;
  act: Actions;
  dismissRef: (el: HTMLButtonElement | null) => void;
}) {
  const view = cardView(s.upload);
  const dismiss = (
    <button class="icon-btn" aria-label="Dismiss" title="Dismiss" ref={dismissRef} onClick={act.dismiss} data-dismiss>
      <Icon name="close" size={14} />
    </button>
  );
  const total = s.upload?.total ?? 0;
  if (view === 'uploading') {
    const sent = s.upload?.sent ?? 0;
    const pct = percentage(sent, total);
    return (
      <div key={view} class="bar card" data-bar data-view="uploading">
        <svg class="progress-ring" width="22" height="22" viewBox="0 0 22 22" aria-hidden="true">
          <circle cx="11" cy="11" r="9" class="track" />
          <circle cx="11" cy="11" r="9" class="arc" pathLength={100} style={{ strokeDasharray: `${pct} 100` }} />
        </svg>
        <div class="lines">
          <div class="title">Uploading {pct}%</div>
          <div class="sub">
            {sizeText(sent, total)} of {sizeText(total)}
            {s.timeLeft}
          </div>
        </div>
        <button class="btn" onClick={act.cancelUpload}>
          Cancel
        </button>
      </div>
    );
  }
  if (view === 'uploaded') {
    const link = !!s.upload?.link;
    return (
      <div key={view} class="bar card" data-bar data-view="uploaded">
        <Icon name="link" size={16} color="#86efac" />
        <div class="lines">
          <div class="title">{doneTitle(s.upload!)}</div>
          <div class={`sub${link ? ' mono' : ''}`}>{uploadedLine(s.upload!)}</div>
        </div>
        <button class="btn" onClick={act.copyLink}>
          <Icon name="copy" size={12} />
          {!link ? 'Settings' : s.copied ? 'Copied' : 'Copy'}
        </button>
        {dismiss}
      </div>
    );
  }
  if (view === 'upload failed') {
    return (
      <div key={view} class="bar card" data-bar data-view="upload-failed">
        <Icon name="error" size={16} color="#fca5a5" />
        <div class="lines">
          <div class="title">{uploadFailedTitle(s.upload!)}</div>
          <div class="sub wrap">{s.upload?.error ?? ''}</div>
        </div>
        <button class="btn teal" onClick={act.upload}>
          <Icon name="refresh" size={12} />
          {retryLabel(s.upload?.resume_pct)}
        </button>
        {dismiss}
      </div>
    );
  }
  const notice = s.notice ? noticeKind(s.notice) : null;
  return (
    <div key={view} class="bar card" data-bar data-view="saved">
      <Icon name="check" size={16} color="#86efac" />
      <div class="lines" style={notice ? { width: '270px' } : undefined}>
        <div class="title" data-title>
          {notice ? notice.title : 'Saved'}
        </div>
        <div class={`sub${notice ? ' wrap' : ''}`} data-line>
          {notice ? noticeLine(s.notice!) : savedLine(s.elapsed, total, s.bytes)}
        </div>
      </div>
      <button class="btn" onClick={act.play} data-play>
        <Icon name="play" size={12} />
        Play
      </button>
      {s.storageReady ? (
        <button class="btn teal" onClick={act.upload} data-upload>
          <Icon name="upload" size={12} />
          Upload
        </button>
      ) : (
        <button class="btn" onClick={act.setUpLinks} title={`${NEEDS_STORAGE} Set up in Settings.`} data-upload>
          <Icon name="plus" size={12} />
          Set up links
        </button>
      )}
      <button class="icon-btn" aria-label={`Show in ${s.finder}`} title={`Show in ${s.finder}`} onClick={act.reveal}>
        <Icon name="reveal" size={14} />
      </button>
      {dismiss}
    </div>
  );
}
