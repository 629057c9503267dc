// Starts the real Kinbolt executable for a test, with a home of its own, and reads what it
// leaves behind: the diagnostic log, its error stream, the files in its folders.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '../../..');
export const BINARY = process.env.KINBOLT_BINARY ?? join(ROOT, 'build/test/kinbolt');

/**
 * A fresh home folder. The welcome guide counts as finished there, so that its window does not
 * open over what a test looks at; `firstRun` gives an empty home, as on a first launch.
 */
export function newHome(options: { firstRun?: boolean } = {}): string {
  const home = mkdtempSync(join(tmpdir(), 'kinbolt-e2e-'));
  if (!options.firstRun) {
    const config = foldersOf(home).config;
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'welcome.json'), '{"done":true,"resume":false}');
  }
  return home;
}

/** The folders the application uses under a home, as the XDG defaults place them. */
export function foldersOf(home: string) {
  return {
    config: join(home, '.config/com.tamsworthy.kinbolt'),
    log: join(home, '.local/state/Kinbolt/kinbolt.log'),
    crashes: join(home, '.local/state/Kinbolt/DiagnosticReports'),
    data: join(home, '.local/share/com.tamsworthy.kinbolt'),
    pictures: join(home, 'Pictures/Kinbolt'),
  };
}

export interface StartOptions {
  home?: string;
  /** Extra environment; a value of `undefined` removes the variable. */
  env?: Record<string, string | undefined>;
  /** Wait for this log text before returning (default: the start line). Null: do not wait. */
  readyLog?: string | RegExp | null;
}

/** Polls `check` until it gives a truthy value or the time runs out. */
export async function waitFor<T>(
  check: () => T | Promise<T>,
  what: string,
  timeoutMs = 15_000,
  intervalMs = 50,
): Promise<NonNullable<T>> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value as NonNullable<T>;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export class App {
  readonly home: string;
  readonly folders: ReturnType<typeof foldersOf>;
  readonly proc: ChildProcess;
  stderr = '';
  stdout = '';
  private exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;

  private constructor(home: string, proc: ChildProcess) {
    this.home = home;
    this.folders = foldersOf(home);
    this.proc = proc;
    proc.stderr?.on('data', (d: Buffer) => (this.stderr += d.toString()));
    proc.stdout?.on('data', (d: Buffer) => (this.stdout += d.toString()));
    this.exited = new Promise((res) => proc.on('exit', (code, signal) => res({ code, signal })));
  }

  /** Starts the application and, by default, waits for its start line in the log. */
  static async start(options: StartOptions = {}): Promise<App> {
    const home = options.home ?? newHome();
    const env: Record<string, string> = {};
    for (const [k, v] of Object.entries(process.env)) if (v !== undefined) env[k] = v;
    Object.assign(env, {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_STATE_HOME: join(home, '.local/state'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
    });
    for (const [k, v] of Object.entries(options.env ?? {})) {
      if (v === undefined) delete env[k];
      else env[k] = v;
    }
    const proc = spawn(BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const app = new App(home, proc);
    const ready = options.readyLog === undefined ? /kinbolt \d+\.\d+\.\d+ starting on / : options.readyLog;
    if (ready !== null) await app.waitForLog(ready);
    return app;
  }

  /** The diagnostic log as it is now ('' before it exists). */
  log(): string {
    return existsSync(this.folders.log) ? readFileSync(this.folders.log, 'utf8') : '';
  }

  /** Waits until the log holds the text (or matches the pattern); gives the matching line. */
  async waitForLog(pattern: string | RegExp, timeoutMs = 20_000): Promise<string> {
    return waitFor(
      () => {
        const lines = (this.log() || this.stderr).split('\n');
        return lines.find((l) => (typeof pattern === 'string' ? l.includes(pattern) : pattern.test(l)));
      },
      `log line ${pattern}`,
      timeoutMs,
    );
  }

  /** Waits until the error stream holds the text. */
  async waitForStderr(pattern: string | RegExp, timeoutMs = 20_000): Promise<string> {
    return waitFor(
      () =>
        this.stderr.split('\n').find((l) => (typeof pattern === 'string' ? l.includes(pattern) : pattern.test(l))),
      `stderr line ${pattern}`,
      timeoutMs,
    );
  }

  signal(sig: NodeJS.Signals): void {
    this.proc.kill(sig);
  }

  /** Waits for the process to end. */
  async exit(timeoutMs = 30_000): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
    let timer: NodeJS.Timeout | undefined;
    const timeout = new Promise<never>((_, rej) => {
      timer = setTimeout(() => rej(new Error(`the application did not exit within ${timeoutMs} ms`)), timeoutMs);
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** Asks the application to quit (SIGTERM) and gives its exit status. */
  async stop(): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return this.exited;
    this.signal('SIGTERM');
    return this.exit();
  }

  /** Ends the process at once, for clean-up after a failed test. */
  /**
   * Kills the process at once and waits until it has ended: a start that follows finds the
   * session bus free of it (a live instance would take the new one's launch as a second launch).
   */
  async kill(): Promise<void> {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGKILL');
    await this.exited;
  }

  /**
   * Keeps a copy of the diagnostic log (or, before there is one, the error stream) for a test that
   * failed, in artifacts/logs/ beside the tests, and gives its path: the home it came from is a
   * temporary folder.
   */
  keepLog(test: string): string {
    const dir = join(ROOT, 'tests/e2e/artifacts/logs');
    mkdirSync(dir, { recursive: true });
    const name = `${test.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 80)}-${new Date().toISOString().replace(/[:.]/g, '')}-${this.proc.pid}.log`;
    const path = join(dir, name);
    writeFileSync(path, this.log() || this.stderr);
    return path;
  }

  crashReports(): string[] {
    return existsSync(this.folders.crashes) ? readdirSync(this.folders.crashes) : [];
  }
}

/** Runs a program and gives its output; throws when it fails. */
export function run(cmd: string, args: string[], input?: string | Buffer): Buffer {
  const r = spawnSync(cmd, args, { input, maxBuffer: 256 * 1024 * 1024 });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.status}): ${r.stderr?.toString()}`);
  return r.stdout;
}

/** Real input through xdotool: `xdotool('key', 'ctrl+shift+2')`. */
export function xdotool(...args: string[]): string {
  return run('xdotool', args).toString();
}

/** A drag with the left button from (x1, y1) to (x2, y2), in desktop pixels. */
export function drag(x1: number, y1: number, x2: number, y2: number): void {
  // A move first, so the window under the pointer has seen it before the press.
  xdotool('mousemove', String(x1 - 10), String(y1 - 10));
  xdotool('mousemove', String(x1), String(y1));
  xdotool('mousedown', '1');
  xdotool('mousemove', String((x1 + x2) / 2), String((y1 + y2) / 2));
  xdotool('mousemove', String(x2), String(y2));
  xdotool('mouseup', '1');
}

/** Reads the clipboard in a given target (for example image/png) with xclip. */
export function readClipboard(target = 'UTF8_STRING'): Buffer {
  return run('xclip', ['-selection', 'clipboard', '-t', target, '-o']);
}

/**
 * A starter for one test file: every application it starts is killed after its test, so a
 * failed test never leaves one running into the next.
 */
export function startsKilledAfterEach(): (options?: StartOptions) => Promise<App> {
  // Vitest's hook from its globals: importing 'vitest' here would keep the benchmarks, which run
  // this module outside Vitest, from loading it.
  const afterEach = (globalThis as { afterEach?: (fn: () => Promise<void>) => void }).afterEach;
  if (!afterEach) throw new Error('startsKilledAfterEach is for test files run by Vitest');
  const started: App[] = [];
  afterEach(async () => {
    await Promise.all(started.splice(0).map((app) => app.kill()));
  });
  return async (options?: StartOptions) => {
    const app = await App.start(options);
    started.push(app);
    return app;
  };
}

/**
 * Makes a stand-in application the default handler, in `home`, of the given types: each time it is
 * started it writes what it was given to a file, whose path is returned.
 */
export function standInHandler(home: string, name: string, types: string[]): string {
  const opened = join(home, 'opened.txt');
  const script = join(home, name);
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  writeFileSync(
    join(home, `.local/share/applications/${name}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %u\nMimeType=${types.map((t) => `${t};`).join('')}\n`,
  );
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=${name}.desktop\n`).join('')}`,
  );
  return opened;
}
