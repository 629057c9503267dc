// Events from the core. The core calls window.__kinbolt_event(name, payload) in the page for every
// event addressed to this window or to every window; the page hands it to the listeners of that
// name. A listener is registered with the core so that it knows what the page hears.
import { invoke } from './ipc';

export interface KinboltEvent<T> {
  event: string;
  /** The listener's own number. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: KinboltEvent<T>) => void;
export type UnlistenFn = () => void;

interface Listener {
  event: string;
  handler: EventCallback<unknown>;
}

const listeners = new Map<number, Listener>();
let nextId = 1;

function rethrowLater(error: unknown): void {
  // A failing listener must not keep the others from hearing the event, and its error still has
  // to reach the page-error report.
  if (typeof reportError === 'function') reportError(error);
  else
    setTimeout(() => {
      throw error;
    });
}

function dispatch(name: string, payload: unknown): void {
  for (const [id, listener] of [...listeners]) {
    if (listener.event !== name) continue;
    try {
      listener.handler({ event: name, id, payload });
    } catch (e) {
      rethrowLater(e);
    }
  }
}

window.__kinbolt_event = dispatch;

/**
 * Listens for an event. Without `target` the listener hears events sent to every window and to
 * this one; with a window label it is bound to that window (the window handle passes its own).
 * Resolves with the function that stops listening once the core has registered the listener.
 */
export async function listen<T>(event: string, handler: EventCallback<T>, target?: string): Promise<UnlistenFn> {
  const id = nextId++;
  listeners.set(id, { event, handler: handler as EventCallback<unknown> });
  let registered: unknown;
  try {
    // The core answers with its own number for the listener, which stopping names.
    registered = await invoke('plugin:event|listen', { event, target: target ?? null, handler: id });
  } catch (e) {
    listeners.delete(id);
    throw e;
  }
  return () => {
    if (listeners.delete(id)) invoke('plugin:event|unlisten', { event, eventId: registered }).catch(() => undefined);
  };
}
