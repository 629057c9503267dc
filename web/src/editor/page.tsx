// The editor page: mounts the view and wires the window-level listeners to the controller.
import { render } from 'preact';
import { useEffect, useReducer } from 'preact/hooks';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { invoke } from '../shared/ipc';
import { EditorPage } from './editor';
import type { AheadPicture, EditorInfo } from './info';
import { Toolbar } from './Toolbar';
import { WarningBar } from './WarningBar';
import { ToolRail } from './ToolRail';
import { Stage } from './Stage';
import { StatusBar } from './StatusBar';
import { ShortcutSheet } from './ShortcutSheet';
import { PictureMenu } from './PictureMenu';
import { QuestionCard } from './QuestionCard';
import type { Takeover } from './questions';
import { startsWindowMove } from '../shared/window';
import { watchRelease } from '../shared/released';
import * as output from './outputActions';

/** After a resize settles, the window is asked whether it is in full screen. */
const FULL_SCREEN_CHECK_MS = 150;

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

function View({ ed }: { ed: EditorPage }) {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const stop = ed.subscribe(() => tick(null));
    // What changed between the first render and this effect (a picture that came quickly) shows now.
    tick(null);
    return stop;
  }, []);
  return (
    <div class="ed-window">
      <Toolbar ed={ed} />
      <WarningBar ed={ed} />
      <div class="ed-body">
        <ToolRail ed={ed} />
        <Stage ed={ed} />
      </div>
      <StatusBar ed={ed} />
      <ShortcutSheet ed={ed} />
      <PictureMenu ed={ed} />
      <QuestionCard ed={ed} />
    </div>
  );
}

export async function start(page: PageStart): Promise<void> {
  const ed = new EditorPage(page.win);
  try {
    ed.release = watchRelease(window, undefined, (e) => startsWindowMove(e.target));
    window.addEventListener('mousedown', ed.onCapturedDown, true);
    window.addEventListener('click', ed.onCapturedClick, true);
    window.addEventListener('mousemove', ed.onWindowMove);
    window.addEventListener('mouseup', ed.onWindowUp);
    window.addEventListener('keydown', ed.onKeyDown);
    window.addEventListener('keyup', ed.onKeyUp);
    window.addEventListener('mousemove', (e) => output.dragMove(ed, e));
    window.addEventListener('mouseup', (e) => {
      if (e.button === 0 && ed.drag.state !== 'idle') {
        ed.drag.release();
        ed.publish();
      }
    });
    window.addEventListener('paste', (e) => output.pasteEvent(ed, e));
    let fullScreenCheck: ReturnType<typeof setTimeout> | undefined;
    window.addEventListener('resize', () => {
      ed.pictureMenu = null;
      ed.refit();
      clearTimeout(fullScreenCheck);
      fullScreenCheck = setTimeout(() => {
        page.win.isFullscreen().then(
          (full) => document.body.classList.toggle('full-screen', full),
          () => {},
        );
      }, FULL_SCREEN_CHECK_MS);
    });
    window.addEventListener('mousedown', (e) => {
      if (!(e.target instanceof Element) || !e.target.closest('.ed-menu, [aria-haspopup]')) ed.closeMenus();
    });
    void page.win.onFocusChanged(ed.onFocusChanged);
    // The picture is asked for first: it travels while the view is built and the page registers
    // for the core's events; the window shows once all are done. A window made ahead of its
    // capture (`after`: the capture id current then) waits for a newer capture instead, hidden
    // until the core hands it that capture's picture, which it fetches while the capture is saved.
    const after = page.query.get('after');
    let started = false;
    let arrived = () => {};
    const firstCapture = new Promise<void>((r) => (arrived = r));
    let loaded: Promise<unknown> = Promise.resolve();
    if (page.query.has('empty')) {
      ed.empty = true;
    } else if (after === null) {
      loaded = ed.loadCapture();
      // Its failure is met below, where the start-up waits for it.
      loaded.catch(() => {});
    }
    // Heard first, so that the check below for a capture that came before it misses nothing.
    const changes = page.win.listen('capture-changed', () => {
      ed.captureChanged().then(
        (ok) => {
          if (!started) {
            if (ok) arrived();
            return;
          }
          if (ok && ed.info?.origin === 'capture') ed.notify('Opened the new capture');
        },
        (e) => void page.pageLog(`reload failed: ${e}`),
      );
    });
    // Shown once its picture is on its way, the page is painted while the picture travels.
    let onTheWay = () => {};
    const coming = new Promise<void>((r) => (onTheWay = r));
    const fetchAhead = (picture: AheadPicture) => {
      ed.fetchAhead(picture);
      onTheWay();
    };
    const ahead = page.win.listen<AheadPicture>('capture-ahead', (e) => fetchAhead(e.payload));
    const listening = Promise.all([
      changes,
      ahead,
      page.win.listen<Takeover>('editor-takeover-requested', (e) => ed.askTakeover(e.payload)),
      page.win.listen('editor-close-requested', () => ed.askClose()),
      page.win.listen<{ capture_id: number; share: number }>('share-ended', (e) => output.shareEnded(ed, e.payload.share)),
      page.win.listen('editor-drag-ended', () => {
        ed.release?.letGo();
        ed.drag.reset();
        ed.publish();
      }),
      page.win.listen<{ over: boolean; ok: boolean; text: string }>('editor-drop', (e) => {
        ed.drop = e.payload.over ? e.payload : null;
        ed.publish();
      }),
      page.win.listen<string>('editor-open-failed', (e) => ed.notify(e.payload, 6000, 'error')),
      page.win.listen('upload-in-flight', () => ed.notify('Still uploading. One moment', 2000)),
    ]);
    if (after !== null) {
      // The picture and the capture may have come before the page listened for them.
      await Promise.all([changes, ahead]);
      const waiting = await invoke<AheadPicture | null>('editor_ahead').catch(() => null);
      if (waiting) fetchAhead(waiting);
      const now = await invoke<EditorInfo>('editor_info', { captureId: null }).catch(() => null);
      // A load overtaken by the event's own ends when that one does.
      loaded = now && now.capture_id > Number(after) ? ed.loadCapture().then((ok) => (ok ? undefined : firstCapture)) : firstCapture;
    }
    render(<View ed={ed} />, page.mount);
    void ed.backdrops.load();
    // The size of the picture a window made ahead waits for, as the core expects it.
    if (after !== null) {
      const [width, height] = [Number(page.query.get('width')), Number(page.query.get('height'))];
      if (width > 0 && height > 0) void ed.readyFor(width, height);
    }
    await listening;
    await (after === null ? loaded : Promise.race([loaded, coming]));
    await page.win.show();
    // Read by the opening's benchmark: the core has shown the window.
    performance.mark('editor-shown');
    await page.win.setFocus();
    await loaded;
    started = true;
  } catch (e) {
    await page.pageLog(`startup failed: ${e instanceof Error ? (e.stack ?? e.message) : String(e)}`);
    await invoke('editor_close').catch(() => {});
  }
}
