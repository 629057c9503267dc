// The process as a whole: its start line and running marker, a clean quit, a crash that the
// next start reports, and start-up failures that must not lose the user anything.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { newHome, waitFor, startsKilledAfterEach } from './support/app';

const start = startsKilledAfterEach();

const gpuPresent = () => existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));

// The processes whose parent is `pid`.
function childrenOf(pid: number): number[] {
  return readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map(Number)
    .filter((p) => {
      try {
        const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
      } catch {
        return false;
      }
    });
}

describe('start and quit', () => {
  it('writes the start line and the running marker, and removes the marker on quit', async () => {
    const app = await start();
    const line = await app.waitForLog(/kinbolt 1\.2\.0 starting on Linux \d+\.\d+/);
    expect(line).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} kinbolt 1\.2\.0 starting on Linux /);
    // The same line reaches the error stream.
    await app.waitForStderr('kinbolt 1.2.0 starting on Linux');

    const marker = join(app.folders.config, 'running.txt');
    const text = await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8'), 'running.txt');
    expect(text).toMatch(/^1\.2\.0\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\n$/);

    // With its pages loaded, the web engine has kept no store of its own in the home (caches,
    // site databases): the pages' assets come from the program and they save nothing there.
    await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 2, 'the overlays made in advance');
    for (const left of ['.cache/kinbolt', '.local/share/kinbolt']) expect(existsSync(join(app.home, left))).toBe(false);

    const { code } = await app.stop();
    expect(code).toBe(0);
    expect(existsSync(marker)).toBe(false);
    expect(app.log()).not.toContain('ended without quitting');
    // The web views kept ready share one web process without the toolkit complaining.
    expect(app.stderr).not.toContain('CRITICAL');
  });

  // Without a GPU nothing draws with OpenGL: Mesa's software driver (with LLVM) stays out of the
  // core, and out of the web process, whose display is the driver's that draws nothing; its pages
  // still run (the overlays made in advance stand by once their pages have started).
  it.skipIf(gpuPresent())('keeps the GL driver out of the core and of its web process', async () => {
    const app = await start();
    await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 2, 'the overlays made in advance');
    const pid = app.proc.pid!;
    const maps = (p: number) => readFileSync(`/proc/${p}/maps`, 'utf8');
    const web = childrenOf(pid).filter((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
    expect(web.length).toBeGreaterThan(0);
    for (const p of web) {
      expect(maps(p)).toContain('kinbolt-egl-none.so');
      expect(maps(p)).not.toMatch(/swrast_dri|libEGL_mesa|libGLX_mesa|libLLVM/);
    }
    expect(maps(pid)).not.toMatch(/swrast_dri|libEGL_mesa|libGLX_mesa|libLLVM/);
  });

  it('a crash leaves the marker and a crash report, and the next start reports it', async () => {
    const home = newHome();
    const first = await start({ home });
    const marker = join(first.folders.config, 'running.txt');
    await waitFor(() => existsSync(marker), 'running.txt');
    const startedAt = readFileSync(marker, 'utf8').split('\n')[1];

    first.signal('SIGSEGV');
    const { signal } = await first.exit();
    expect(signal).toBe('SIGSEGV');
    expect(existsSync(marker)).toBe(true);
    const reports = first.crashReports();
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatch(/^kinbolt-\d{4}-\d{2}-\d{2}-\d{6}\.ips$/);
    expect(first.log()).toMatch(/PANIC in thread \S+ at \(unknown\): fatal signal SIGSEGV/);

    const second = await start({ home });
    const line = await second.waitForLog('ended without quitting');
    expect(line).toContain(
      `the last run (Kinbolt 1.2.0, started ${startedAt}) ended without quitting: a crash, a forced quit, ` +
        `or the computer going off. Kinbolt wrote a crash report for it: ${reports[0]}`,
    );
    expect((await second.stop()).code).toBe(0);
  });

  it('a forced kill is reported without a crash report', async () => {
    const home = newHome();
    const first = await start({ home });
    await waitFor(() => existsSync(join(first.folders.config, 'running.txt')), 'running.txt');
    first.signal('SIGKILL');
    await first.exit();
    const second = await start({ home });
    const line = await second.waitForLog('ended without quitting');
    expect(line).toMatch(/the last run \(Kinbolt 1\.2\.0, started .*\) ended without quitting: a crash, a forced quit, or the computer going off$/);
    await second.stop();
  });
});

describe('start-up failures', () => {
  it('a context that cannot be built ends the process with 101 and one line', async () => {
    const app = await start({ env: { KINBOLT_TEST_PANIC_IN_CONTEXT: '1' }, readyLog: null });
    const { code } = await app.exit();
    expect(code).toBe(101);
    expect(app.stderr).toContain('error: the generated application context panicked during creation');
    expect(app.log()).toMatch(/PANIC in thread context at src\/lib\/app_context\.cpp:\d+: context build failed on request/);
  });

  it('no display: exit 1 with the cause in the log and on the error stream', async () => {
    const app = await start({ env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined }, readyLog: null });
    const { code } = await app.exit();
    expect(code).toBe(1);
    const line = /PANIC in thread main at \(unknown\): error while building kinbolt: cannot open display \(none set\)/;
    expect(app.log()).toMatch(line);
    expect(app.stderr).toMatch(line);
    expect(existsSync(join(app.folders.config, 'running.txt'))).toBe(false);
  });

  it('an unwritable log folder means the error stream only', async () => {
    const home = newHome();
    // The state folder is a file: the log folder cannot be made.
    writeFileSync(join(home, 'state-is-a-file'), 'x');
    const app = await start({ home, env: { XDG_STATE_HOME: join(home, 'state-is-a-file') }, readyLog: null });
    await app.waitForStderr(/kinbolt 1\.2\.0 starting on Linux/);
    await waitFor(() => existsSync(join(app.folders.config, 'running.txt')), 'running.txt');
    expect((await app.stop()).code).toBe(0);
  });

  it('survives a missing HOME', async () => {
    const app = await start({
      env: {
        HOME: undefined,
        XDG_CONFIG_HOME: undefined,
        XDG_STATE_HOME: undefined,
        XDG_DATA_HOME: undefined,
        XDG_CACHE_HOME: undefined,
      },
      readyLog: null,
    });
    await app.waitForStderr(/kinbolt 1\.2\.0 starting on Linux/);
    expect((await app.stop()).code).toBe(0);
  });
});
