// The editor page in the real web view, in its empty state (the picture comes from the editor
// window's own commands): it starts without errors, shows the empty stage and refuses tools.
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { App, newHome, waitFor, xdotool } from './support/app';
import { Control } from './support/control';

const LABEL = 'editor';
let app: App;
let control: Control;

beforeAll(async () => {
  const home = newHome();
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: join(home, 'control.sock') } });
  control = await Control.connect(join(home, 'control.sock'));
  await control.open(LABEL, 'editor.html?empty', { width: 1000, height: 700 });
  await waitFor(() => control.eval<boolean>(LABEL, "return !!document.querySelector('.ed-status')"), 'the editor page');
});

afterAll(async () => {
  control?.end();
  await app?.stop();
});

it('starts empty: the empty stage, every control disabled, tool keys and the sheet key do nothing harmful', async () => {
  const w = (await control.window(LABEL))!;
  xdotool('mousemove', '--sync', String(w.x + 500), String(w.y + 350));
  xdotool('click', '1');
  xdotool('key', 'r');
  const seen = await control.eval<Record<string, unknown>>(
    LABEL,
    `const q = (s) => document.querySelector(s);
     return { empty: q('.ed-empty h1')?.textContent, status: q('.ed-status-line')?.textContent,
              disabled: [...document.querySelectorAll('.ed-toolbar button, .ed-rail button')].every((b) => b.disabled),
              tips: q('.ed-toolbar button[aria-label="Undo"]')?.getAttribute('data-tip'),
              title: q('.ed-title')?.textContent, canvasShown: !q('.ed-holder').hidden,
              bodyTool: document.body.className }`,
  );
  expect(seen).toMatchObject({
    empty: 'Open a picture to mark it up',
    status: 'Choose, drop or paste a picture',
    disabled: true,
    tips: 'Open a picture first',
    title: 'Kinbolt',
    canvasShown: false,
  });
  expect(app.log()).not.toMatch(/\[editor\].*(error|failed)/i);
});
