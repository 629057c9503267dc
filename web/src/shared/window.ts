// The page's own window. Every operation is a shell command that names the window's label; the
// label comes from the core at document start, so taking the handle needs no call.
import { invoke } from './ipc';
import { listen, type EventCallback, type UnlistenFn } from './event';

/** Events the shell sends to a window about itself. */
export const CLOSE_REQUESTED_EVENT = 'kinbolt://close-requested';
export const FOCUS_EVENT = 'kinbolt://focus';
export const BLUR_EVENT = 'kinbolt://blur';

export class CloseRequestedEvent {
  private prevented = false;
  preventDefault(): void {
    this.prevented = true;
  }
  isPreventDefault(): boolean {
    return this.prevented;
  }
}

export class PageWindow {
  constructor(readonly label: string) {}

  private op<T = null>(command: string, extra?: Record<string, unknown>): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...extra });
  }

  show(): Promise<null> {
    return this.op('show');
  }
  hide(): Promise<null> {
    return this.op('hide');
  }
  setFocus(): Promise<null> {
    return this.op('set_focus');
  }
  close(): Promise<null> {
    return this.op('close');
  }
  destroy(): Promise<null> {
    return this.op('destroy');
  }
  startDragging(): Promise<null> {
    return this.op('start_dragging');
  }
  toggleMaximize(): Promise<null> {
    return this.op('internal_toggle_maximize');
  }
  setTitle(title: string): Promise<null> {
    return this.op('set_title', { value: title });
  }
  isFullscreen(): Promise<boolean> {
    return this.op<boolean>('is_fullscreen');
  }

  /** A listener bound to this window: it hears events sent to every window and to this label. */
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen(event, handler, this.label);
  }

  /**
   * Takes over close requests: the shell keeps the window open and asks the page. Unless the
   * handler calls `preventDefault`, the window is destroyed once the handler is done.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return this.listen(CLOSE_REQUESTED_EVENT, async () => {
      const request = new CloseRequestedEvent();
      await handler(request);
      if (!request.isPreventDefault()) await this.destroy();
    });
  }

  /** Focus changes of this window: true when it gains keyboard focus, false when it loses it. */
  async onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
    const stopFocus = await this.listen(FOCUS_EVENT, () => handler(true));
    const stopBlur = await this.listen(BLUR_EVENT, () => handler(false));
    return () => {
      stopFocus();
      stopBlur();
    };
  }
}

/** The handle of the page's own window. Throws on a page that the shell did not label. */
export function currentWindow(): PageWindow {
  const label = window.__KINBOLT_LABEL__;
  if (typeof label !== 'string' || label === '') throw new Error('this page has no window label');
  return new PageWindow(label);
}

// Drag regions: an element marked `data-drag-region` moves the window when pressed with the left
// button. Bare or "true" counts only presses on the element itself, "deep" presses anywhere inside
// it, "false" never, whatever its ancestors say. A clickable element only moves the window when it
// carries the mark itself.
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const INTERACTIVE_ROLES = new Set([
  'button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
  'option', 'slider', 'spinbutton', 'textbox', 'searchbox', 'combobox', 'listbox', 'scrollbar', 'treeitem',
]);

function isClickable(el: HTMLElement): boolean {
  return (
    CLICKABLE_TAGS.has(el.tagName.toUpperCase()) ||
    el.isContentEditable ||
    el.hasAttribute('tabindex') ||
    INTERACTIVE_ROLES.has((el.getAttribute('role') ?? '').toLowerCase())
  );
}

/** Whether a press on `target` starts a window move. */
export function startsWindowMove(target: EventTarget | null): boolean {
  let el = target instanceof Element ? (target as HTMLElement) : null;
  const pressed = el;
  let passedClickable = false;
  for (; el; el = el.parentElement) {
    const mark = el.getAttribute(DRAG_REGION_ATTRIBUTE);
    if (mark === 'false') return false;
    const grants = mark !== null && (mark === 'deep' || el === pressed);
    if (grants) return !passedClickable;
    if (isClickable(el)) passedClickable = true;
  }
  return false;
}

let dragRegionsInstalled = false;

/** Installs the drag-region behaviour on the page (once); a double press toggles the window's zoom. */
export function installDragRegions(win: PageWindow): void {
  if (dragRegionsInstalled) return;
  dragRegionsInstalled = true;
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !startsWindowMove(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) void win.toggleMaximize();
    else if (e.detail === 1) void win.startDragging();
  });
}
