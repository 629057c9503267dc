// Reads and clicks the tray over the session bus, as a panel would: the StatusNotifier watcher
// names the item, and its dbusmenu gives the menu and takes clicks.
import { dirname, join } from 'node:path';
import { BINARY, newHome, run, standInHandler, waitFor } from './app';

export interface MenuNode {
  id: number;
  props: Record<string, unknown>;
  children: MenuNode[];
}

function busctl(...args: string[]): unknown {
  return JSON.parse(run('busctl', ['--user', '--json=short', ...args]).toString());
}

/** The bus name and object path of every registered tray item. */
export function registeredItems(): { bus: string; path: string }[] {
  const reply = busctl(
    'get-property',
    'org.kde.StatusNotifierWatcher',
    '/StatusNotifierWatcher',
    'org.kde.StatusNotifierWatcher',
    'RegisteredStatusNotifierItems',
  ) as { data: string[] };
  return reply.data.map((entry) => {
    const slash = entry.indexOf('/');
    return { bus: entry.slice(0, slash), path: entry.slice(slash) };
  });
}

/** Waits for Kinbolt's item to be registered with the watcher. */
export async function kinboltItem(): Promise<{ bus: string; path: string }> {
  return waitFor(() => {
    try {
      return registeredItems().find((i) => i.path.endsWith('/kinbolt'));
    } catch {
      return undefined;
    }
  }, 'the tray item');
}

export function itemProperty(item: { bus: string; path: string }, name: string): unknown {
  const reply = busctl('get-property', item.bus, item.path, 'org.kde.StatusNotifierItem', name) as { data: unknown };
  return reply.data;
}

function node(raw: [number, Record<string, { data: unknown }>, { data: unknown }[]]): MenuNode {
  const [id, props, children] = raw;
  const plain: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(props)) plain[k] = v.data;
  return { id, props: plain, children: children.map((c) => node(c.data as never)) };
}

/** The whole menu tree (dbusmenu GetLayout). */
export function menuLayout(item: { bus: string; path: string }): MenuNode {
  const menuPath = itemProperty(item, 'Menu') as string;
  const reply = busctl('call', item.bus, menuPath, 'com.canonical.dbusmenu', 'GetLayout', 'iias', '--', '0', '-1', '0') as {
    data: [number, never];
  };
  return node(reply.data[1]);
}

export function findByLabel(menu: MenuNode, label: string): MenuNode | undefined {
  for (const c of menu.children) {
    if (c.props.label === label) return c;
    const inner = findByLabel(c, label);
    if (inner) return inner;
  }
  return undefined;
}

/** Clicks an entry as the panel does (dbusmenu Event "clicked"). */
export function click(item: { bus: string; path: string }, id: number): void {
  const menuPath = itemProperty(item, 'Menu') as string;
  run('busctl', ['--user', 'call', item.bus, menuPath, 'com.canonical.dbusmenu', 'Event', 'isvu', '--', String(id), 'clicked', 's', '', '0']);
}

/** A helper program built beside the application. */
export function probe(name: string): string {
  return join(dirname(BINARY), 'probes', name);
}

/** A home whose file manager writes each folder it is asked to open to a file; gives both. */
export function homeWithFolderHandler(): { home: string; opened: string } {
  const home = newHome();
  return { home, opened: standInHandler(home, 'fake-files', ['inode/directory']) };
}
