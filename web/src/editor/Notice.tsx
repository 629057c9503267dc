// The notice pill over the stage, with its tone's icon and, for some, a button.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';
import { isAlert, type Tone } from './output';

const ICONS: Record<Tone, string> = {
  info: 'check',
  success: 'check',
  note: 'info',
  pin: 'pin',
  warning: 'warning',
  error: 'error',
  store: 'storage',
  nolink: 'link',
  share: 'share',
};

export function Notice({ ed }: { ed: EditorPage }) {
  if (!ed.notice) return null;
  const tone = ed.noticeTone;
  const action = ed.noticeAction;
  return (
    <div class="ed-notice" data-tone={tone} role={isAlert(tone) ? 'alert' : 'status'}>
      <Icon name={ICONS[tone]} size={14} />
      <span>{ed.notice}</span>
      {action && (
        <button
          onClick={() => {
            ed.clearNotice();
            action.run();
          }}
        >
          {action.label}
        </button>
      )}
    </div>
  );
}
