// What the editor's end-to-end files share: the way to the page's controller and an area capture
// made with the shortcut and a real drag.
import { drag, waitFor, xdotool } from './app';
import type { Control } from './control';

export const EDITOR = 'editor';

/** Binds `ed` to the editor page's controller, read through the props of the view Preact mounts. */
export const ED = `const ed = document.getElementById('app').__k.props.children[0].props.ed;`;

/**
 * An area capture of a desktop rectangle with the shortcut and a real drag, tried up to three
 * times; `log` is the application's log so far.
 */
export async function captureArea(log: () => string, control: Control, area: { x: number; y: number; w: number; h: number }): Promise<void> {
  const count = () => log().split('\n').filter((l) => l.includes('commit: overlays closed')).length;
  const before = count();
  xdotool('key', 'ctrl+shift+2');
  await waitFor(
    async () => (await control.windows()).some((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000),
    'the overlays on screen',
  );
  for (let attempt = 0; attempt < 3 && count() === before; attempt++) {
    drag(area.x, area.y, area.x + area.w, area.y + area.h);
    await waitFor(() => count() > before, 'the selection committed', 4000).catch(() => {});
  }
  if (count() === before) throw new Error('the selection was never committed');
}

/** Desktop pixels of a point of the picture, through the page's own map of the stage. */
export async function canvasPointOnScreen(control: Control, px: number, py: number): Promise<[number, number]> {
  const win = (await control.window(EDITOR))!;
  const at = await control.eval<{ x: number; y: number }>(EDITOR, `${ED} return ed.clientPointOf({ x: ${px}, y: ${py} })`);
  return [Math.round(win.x + at.x), Math.round(win.y + at.y)];
}
