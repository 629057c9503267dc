import { Icon } from '../shared/Icon';

export interface ToastMessage {
  words: string;
  failed: boolean;
}

/** A short message at the bottom centre. */
export function Toast({ toast }: { toast: ToastMessage }) {
  return (
    <div class={toast.failed ? 'toast failed' : 'toast'} role="status" data-toast>
      <Icon name={toast.failed ? 'error' : 'check'} size={14} />
      <span>{toast.words}</span>
    </div>
  );
}
