// Waiting until the primary mouse button is up, so that a window closes (or a selection ends) only
// once the release can no longer land in the window below.
export const RELEASE_SETTLE_MS = 60;

export interface ReleaseWatcher {
  /** Treat the button as released now. */
  letGo(): void;
  isDown(): boolean;
  /** Fulfilled at once while the button is up, else a settle time after it comes up, or at the time-out. */
  released(timeoutMs?: number): Promise<void>;
}

export function watchRelease(
  target: EventTarget = window,
  settleMs: number = RELEASE_SETTLE_MS,
  exclude: (e: MouseEvent) => boolean = () => false,
): ReleaseWatcher {
  let down = false;
  let waiters: Array<() => void> = [];

  const release = () => {
    down = false;
    const resumed = waiters;
    waiters = [];
    for (const resume of resumed) setTimeout(resume, settleMs);
  };

  target.addEventListener(
    'mousedown',
    (e) => {
      const m = e as MouseEvent;
      if (m.button === 0 && !exclude(m)) down = true;
    },
    true,
  );
  target.addEventListener(
    'mouseup',
    (e) => {
      if ((e as MouseEvent).button === 0) release();
    },
    true,
  );
  // A release outside the window never reaches the page; the next move without the button shows it.
  target.addEventListener(
    'mousemove',
    (e) => {
      if (down && ((e as MouseEvent).buttons & 1) === 0) release();
    },
    true,
  );

  return {
    letGo: release,
    isDown: () => down,
    released(timeoutMs = 15000) {
      if (!down) return Promise.resolve();
      return new Promise<void>((resolve) => {
        let settled = false;
        const finish = () => {
          if (settled) return;
          settled = true;
          clearTimeout(timer);
          resolve();
        };
        const timer = setTimeout(finish, timeoutMs);
        waiters.push(finish);
      });
    },
  };
}
