// Drag-out copies are cleared when the application starts and when it quits.
//
// The capture back end against the test environment's display when another client holds the
// whole X server: the capture must give up with the time-out text after 20 s instead of
// hanging. The check is a unit test that would stall every other test sharing the display, so
// it is skipped there and run here, alone.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { App, BINARY, newHome, waitFor } from './support/app';

const UNIT_TESTS = join(dirname(BINARY), 'tests', 'kinbolt_unit_tests');

interface GtestReport {
  failures: number;
  testsuites: { testsuite: { name: string; result: string }[] }[];
}

describe('capture on a grabbed X server', () => {
  it('fails with the time-out text after 20 seconds', () => {
    expect(process.env.DISPLAY).toBeTruthy();
    const out = join(mkdtempSync(join(tmpdir(), 'kinbolt-gtest-')), 'report.json');
    const run = spawnSync(
      UNIT_TESTS,
      ['--gtest_filter=X11Capture.GrabbedServerTimesOutAfterTwentySeconds', `--gtest_output=json:${out}`],
      { encoding: 'utf8', timeout: 90_000, env: { ...process.env, KINBOLT_GRAB_SERVER_TEST: '1' } },
    );
    expect(run.status, run.stdout + run.stderr).toBe(0);
    const report = JSON.parse(readFileSync(out, 'utf8')) as GtestReport;
    const cases = report.testsuites.flatMap((s) => s.testsuite);
    expect(cases.map((c) => c.name)).toEqual(['GrabbedServerTimesOutAfterTwentySeconds']);
    expect(cases[0].result).toBe('COMPLETED');
    expect(run.stdout).not.toContain('[  SKIPPED ]');
    expect(report.failures).toBe(0);
  }, 120_000);
});

describe('drag files', () => {
  it('are cleared at start and at quit', async () => {
    const home = newHome();
    const runtime = join(home, 'run');
    mkdirSync(runtime, { mode: 0o700 });
    const drags = join(runtime, 'kinbolt', 'drags');
    const plant = () => {
      mkdirSync(join(drags, 'abc'), { recursive: true, mode: 0o700 });
      writeFileSync(join(drags, 'abc', 'Kinbolt old.png'), 'old');
    };
    plant();
    const app = await App.start({ home, env: { XDG_RUNTIME_DIR: runtime } });
    try {
      await waitFor(() => !existsSync(drags), 'the drags folder cleared at start');
      plant();
      expect((await app.stop()).code).toBe(0);
      expect(existsSync(drags)).toBe(false);
      expect(existsSync(join(runtime, 'kinbolt'))).toBe(true);
    } finally {
      await app.kill();
    }
  });
});
