// Client of the test control socket of a testing build (see ../README.md): lists windows,
// opens a page under any label, evaluates script in a window, sends events.
import { connect, type Socket } from 'node:net';
import { join } from 'node:path';
import { waitFor } from './app';

export interface WindowInfo {
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  visible: boolean;
  title: string;
  url: string;
  /** The X window, 0 before it has one. */
  native: number;
}

export interface OpenOptions {
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  visible?: boolean;
  popup?: boolean;
  title?: string;
  /** Markup shown instead, once the page is in, under the address `base` (another origin). */
  html?: string;
  base?: string;
}

/** The folder of the end-to-end test pages, served under kinbolt://localhost/__test__/. */
export const TEST_PAGES = join(import.meta.dirname, '../pages');

export class Control {
  private socket: Socket;
  private buffer = '';
  private nextId = 1;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  private constructor(socket: Socket) {
    this.socket = socket;
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => {
      this.buffer += chunk;
      for (let nl = this.buffer.indexOf('\n'); nl >= 0; nl = this.buffer.indexOf('\n')) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        const answer = JSON.parse(line);
        const waiter = this.pending.get(answer.id);
        if (!waiter) continue;
        this.pending.delete(answer.id);
        if ('err' in answer) waiter.reject(new Error(`control: ${answer.err}`));
        else waiter.resolve(answer.ok);
      }
    });
    socket.on('close', () => {
      for (const w of this.pending.values()) w.reject(new Error('control: the socket closed'));
      this.pending.clear();
    });
  }

  /** Connects, waiting for the application to listen. */
  static async connect(path: string, timeoutMs = 20_000): Promise<Control> {
    const socket = await waitFor(
      () =>
        new Promise<Socket | null>((resolve) => {
          const s = connect(path);
          s.once('connect', () => resolve(s));
          s.once('error', () => resolve(null));
        }),
      `the control socket ${path}`,
      timeoutMs,
    );
    return new Control(socket);
  }

  request<T = unknown>(op: string, fields: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.socket.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }

  windows(): Promise<WindowInfo[]> {
    return this.request('windows');
  }

  async window(label: string): Promise<WindowInfo | undefined> {
    return (await this.windows()).find((w) => w.label === label);
  }

  /** Opens a page ("settings.html", or "__test__/bridge.html") under a label; resolves once loaded. */
  open(label: string, url: string, options: OpenOptions = {}): Promise<null> {
    return this.request('open', { label, url, ...options });
  }

  /**
   * Runs a function body in the window's page and gives its JSON result; a returned promise is
   * awaited: `eval('pin-4', 'return await invoke("log_frontend", {source: "pin", message: "hi"})')`.
   */
  eval<T = unknown>(label: string, script: string): Promise<T> {
    return this.request('eval', { label, script });
  }

  /** Sends an event from the core: to one label, or to every window when `label` is null. */
  emit(label: string | null, event: string, payload: unknown): Promise<null> {
    return this.request('emit', { ...(label === null ? {} : { label }), event, payload });
  }

  /** Asks a window to close as its close button does. */
  close(label: string): Promise<null> {
    return this.request('close', { label });
  }

  destroy(label: string): Promise<null> {
    return this.request('destroy', { label });
  }

  end(): void {
    this.socket.end();
  }
}
