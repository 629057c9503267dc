import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listen } from './event';
import { CloseRequestedEvent, currentWindow, PageWindow, startsWindowMove, CLOSE_REQUESTED_EVENT, FOCUS_EVENT, BLUR_EVENT } from './window';
import { fakeBridge, removeBridge, type Call } from '../test/bridge';

let calls: Call[];
beforeEach(() => {
  let coreId = 100;
  calls = fakeBridge((c) => ({
    ok: c.cmd === 'plugin:window|is_fullscreen' ? true : c.cmd === 'plugin:event|listen' ? coreId++ : null,
  })).calls;
});
afterEach(() => {
  removeBridge();
  delete window.__KINBOLT_LABEL__;
});

const send = (name: string, payload: unknown) => window.__kinbolt_event!(name, payload);

describe('listen', () => {
  it('registers with the core and hands events of that name to the handler', async () => {
    const heard: unknown[] = [];
    const stop = await listen<{ n: number }>('history-changed', (e) => heard.push(e.payload));
    const id = (calls[0].args as { handler: number }).handler;
    expect(calls[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'history-changed', target: null, handler: id } });
    send('history-changed', { n: 1 });
    send('search-status', { n: 2 });
    expect(heard).toEqual([{ n: 1 }]);
    stop();
    stop();
    send('history-changed', { n: 3 });
    expect(heard).toEqual([{ n: 1 }]);
    expect(calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'history-changed', eventId: 100 } },
    ]);
  });

  it('gives every listener the event record, and one failing listener does not keep the others from it', async () => {
    const reported = vi.fn();
    vi.stubGlobal('reportError', reported);
    const records: unknown[] = [];
    await listen('countdown', () => {
      throw new Error('broken view');
    });
    await listen('countdown', (e) => records.push(e));
    send('countdown', 3);
    expect(records).toEqual([{ event: 'countdown', id: expect.any(Number), payload: 3 }]);
    expect(reported).toHaveBeenCalledWith(new Error('broken view'));
    vi.unstubAllGlobals();
  });

  it('rejects with the core refusal and leaves no listener behind', async () => {
    removeBridge();
    fakeBridge(() => ({ err: 'Command plugin:event|listen not allowed by ACL' }));
    const handler = vi.fn();
    await expect(listen('x', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    send('x', 1);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('the page window', () => {
  it('takes its label from the core without a call, and refuses an unlabelled page', () => {
    expect(() => currentWindow()).toThrow('this page has no window label');
    window.__KINBOLT_LABEL__ = 'pin-4';
    expect(currentWindow().label).toBe('pin-4');
    expect(calls).toEqual([]);
  });

  it('names its own label in every operation', async () => {
    const win = new PageWindow('editor');
    await win.show();
    await win.setFocus();
    await win.setTitle('shot.png');
    await expect(win.isFullscreen()).resolves.toBe(true);
    await win.startDragging();
    await win.toggleMaximize();
    await win.hide();
    await win.close();
    await win.destroy();
    expect(calls).toEqual([
      { cmd: 'plugin:window|show', args: { label: 'editor' } },
      { cmd: 'plugin:window|set_focus', args: { label: 'editor' } },
      { cmd: 'plugin:window|set_title', args: { label: 'editor', value: 'shot.png' } },
      { cmd: 'plugin:window|is_fullscreen', args: { label: 'editor' } },
      { cmd: 'plugin:window|start_dragging', args: { label: 'editor' } },
      { cmd: 'plugin:window|internal_toggle_maximize', args: { label: 'editor' } },
      { cmd: 'plugin:window|hide', args: { label: 'editor' } },
      { cmd: 'plugin:window|close', args: { label: 'editor' } },
      { cmd: 'plugin:window|destroy', args: { label: 'editor' } },
    ]);
  });

  it('binds its listeners to its label', async () => {
    await new PageWindow('settings').listen('show-pane', () => undefined);
    expect(calls[0].args).toMatchObject({ event: 'show-pane', target: 'settings' });
  });

  it('destroys the window after a close request unless the page prevents it', async () => {
    const win = new PageWindow('report');
    let sending = true;
    await win.onCloseRequested(async (e: CloseRequestedEvent) => {
      await Promise.resolve();
      if (sending) e.preventDefault();
    });
    const destroys = () => calls.filter((c) => c.cmd === 'plugin:window|destroy').length;
    send(CLOSE_REQUESTED_EVENT, null);
    await new Promise((r) => setTimeout(r, 0));
    expect(destroys()).toBe(0);
    sending = false;
    send(CLOSE_REQUESTED_EVENT, null);
    await vi.waitFor(() => expect(destroys()).toBe(1));
  });

  it('reports focus changes', async () => {
    const seen: boolean[] = [];
    await new PageWindow('welcome').onFocusChanged((f) => seen.push(f));
    send(BLUR_EVENT, null);
    send(FOCUS_EVENT, null);
    expect(seen).toEqual([false, true]);
  });
});

describe('drag regions', () => {
  const build = (html: string) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.appendChild(host);
    return (id: string) => host.querySelector(`#${id}`)!;
  };

  it.each([
    ['the bare strip itself', '<div id="t" data-drag-region></div>', true],
    ['"true" strip itself', '<div id="t" data-drag-region="true"></div>', true],
    ['a child of a bare strip', '<div data-drag-region><span id="t"></span></div>', false],
    ['a child of a deep toolbar', '<div data-drag-region="deep"><span><i id="t"></i></span></div>', true],
    ['a button in a deep toolbar', '<div data-drag-region="deep"><button id="t"></button></div>', false],
    ['an icon inside a button in a deep toolbar', '<div data-drag-region="deep"><button><svg id="t"></svg></button></div>', false],
    ['a marked button', '<div data-drag-region="deep"><button id="t" data-drag-region></button></div>', true],
    ['a focusable span in a deep toolbar', '<div data-drag-region="deep"><span id="t" tabindex="-1"></span></div>', false],
    ['an element with a button role', '<div data-drag-region="deep"><span id="t" role="button"></span></div>', false],
    ['inside a "false" menu in a deep toolbar', '<div data-drag-region="deep"><div data-drag-region="false"><span id="t"></span></div></div>', false],
    ['a "false" element itself', '<div data-drag-region="deep"><div id="t" data-drag-region="false"></div></div>', false],
    ['unmarked content', '<div><span id="t"></span></div>', false],
  ])('%s', (_, html, expected) => {
    expect(startsWindowMove(build(html)('t'))).toBe(expected);
  });
});
