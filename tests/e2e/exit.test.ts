// The end of the process while a page's command still runs on a worker: the quit lets that
// work end, then exits cleanly; the late answer goes nowhere and harms nothing.
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { App, newHome } from './support/app';
import { Control, TEST_PAGES } from './support/control';

let app: App | undefined;
let control: Control | undefined;

afterAll(async () => {
  control?.end();
  await app?.kill();
});

it('a quit while a command runs on a worker waits for it, then ends with code 0 and no crash', async () => {
  const home = newHome();
  app = await App.start({
    home,
    env: { KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
  });
  control = await Control.connect(join(home, 'control.sock'));
  await control.open('test-exit', '__test__/bridge.html');
  await control.eval('test-exit', `invoke('test_slow', { ms: 1500 }).catch(() => {}); return null`);
  await app.waitForLog('test: slow command started');

  const ended = await app.stop();
  expect(ended).toEqual({ code: 0, signal: null });
  const log = app.log();
  const finished = log.indexOf('test: slow command finished');
  expect(finished).toBeGreaterThan(log.indexOf('test: slow command started'));
  expect(log).not.toContain('leaving with work still running');
  expect(app.crashReports()).toEqual([]);
});
