// The capture core against the test environment's display: the X11 back end (exact pixels on
// the right monitor, the cursor, windows kept out of the grab, a grabbed server timing out after
// 20 s) and the clipboard read back by xclip. The checks themselves are unit tests that skip
// without a display; here they must run, and pass.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BINARY } from './support/app';

const UNIT_TESTS = join(dirname(BINARY), 'tests', 'kinbolt_unit_tests');

interface GtestReport {
  tests: number;
  failures: number;
  testsuites: { testsuite: { name: string; result: string; failures?: unknown[] }[] }[];
}

describe('capture core on the display', () => {
  it('runs every display test of the back end and the clipboard, none skipped', () => {
    expect(process.env.DISPLAY).toBeTruthy();
    const out = join(mkdtempSync(join(tmpdir(), 'kinbolt-gtest-')), 'report.json');
    const run = spawnSync(UNIT_TESTS, ['--gtest_filter=X11Capture.*:X11Clipboard.*', `--gtest_output=json:${out}`], {
      encoding: 'utf8',
      timeout: 90_000,
    });
    expect(run.status, run.stdout + run.stderr).toBe(0);
    const report = JSON.parse(readFileSync(out, 'utf8')) as GtestReport;
    const cases = report.testsuites.flatMap((s) => s.testsuite);
    expect(cases.map((c) => c.name).sort()).toEqual([
      'CursorAppearsOnlyWhenAsked',
      'GrabbedServerTimesOutAfterTwentySeconds',
      'HiddenWindowsLeaveTheGrabAndComeBack',
      'KnownWindowIsCapturedExactlyOnItsDisplay',
      'PictureReadBackByAnotherClientHasTheSamePixels',
      'ScaledDesktopCropsInPoints',
    ]);
    for (const c of cases) expect(c.result, c.name).toBe('COMPLETED');
    expect(run.stdout).not.toContain('[  SKIPPED ]');
    expect(report.failures).toBe(0);
  }, 120_000);
});
