// The welcome page: four steps that greet the user, take them to the screen permission, let
// them try a first capture and show where the application lives.
import { render } from 'preact';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { invoke } from '../shared/ipc';
import { Icon } from '../shared/Icon';
import { DEFAULT_CAPTURE_AREA, keyCaps } from '../shared/shortcut';
import {
  back,
  captureLine,
  captureNews,
  firstStep,
  focusGained,
  initialState,
  next,
  returnAction,
  skip,
  type Action,
  type GuideState,
} from './guide';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

interface WelcomeStateAnswer {
  allowed: boolean;
  resumed: boolean;
  shortcut: string;
}

// The squares that burst out round the last step's check mark: offset and colour.
const BURST: [number, number, string][] = [
  [-54, -30, '#f5a623'],
  [50, -36, '#4cd964'],
  [-46, 40, '#ff3b30'],
  [56, 30, '#5ac8fa'],
  [0, -60, '#af52de'],
  [-4, 58, '#ffcc00'],
];

const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : JSON.stringify(e));

export function start(page: PageStart): void {
  const { win, mount, pageLog, platform } = page;
  let S: GuideState = initialState();
  const log = (message: string) => void pageLog(message).catch(() => undefined);

  const set = (nextState: GuideState) => {
    const stepChanged = nextState.step !== S.step;
    S = nextState;
    draw();
    if (stepChanged) log(`step ${S.step}`);
  };

  const run = (action: Action) => {
    switch (action) {
      case 'next':
        set(next(S));
        return;
      case 'allow':
        if (S.waiting) return;
        set({ ...S, waiting: true, allowAt: Date.now() });
        invoke('welcome_allow').catch((e) => {
          set({ ...S, waiting: false });
          log(`allow failed: ${errorText(e)}`);
        });
        return;
      case 'reopen':
        if (S.reopening) return;
        set({ ...S, reopening: true });
        invoke('welcome_reopen').catch((e) => {
          set({ ...S, reopening: false });
          log(`reopen: ${errorText(e)}`);
        });
        return;
      case 'shoot':
      case 'retry':
        void invoke('welcome_try').catch(() => undefined);
        return;
      case 'finish':
        void invoke('welcome_finish').catch(() => undefined);
        return;
    }
  };

  const setUpLinks = async () => {
    await invoke('open_settings', { pane: 'storage' }).catch(() => undefined);
    await invoke('welcome_finish').catch(() => undefined);
  };

  const caps = (): string[] => keyCaps(S.shortcut || DEFAULT_CAPTURE_AREA, platform);
  const Caps = ({ pulsing }: { pulsing?: boolean }) => (
    <span class={pulsing ? 'caps pulsing' : 'caps'}>
      {caps().map((c) => (
        <kbd class="cap">{c}</kbd>
      ))}
    </span>
  );
  const Mark = ({ size, tile }: { size: number; tile: string }) => (
    <div class={`tile ${tile}`} style={`width:${size}px;height:${size}px`}>
      <Icon name="mark" size={Math.round(size * 0.5)} />
    </div>
  );

  const welcomeScreen = () => (
    <section class="screen" key="s1">
      <Mark size={84} tile="pop" />
      <h1>Welcome to Kinbolt</h1>
      <p>Screenshots and recordings in two keys. Setting up takes a minute.</p>
      <button type="button" class="main primary" onClick={() => run('next')}>
        Get started
      </button>
    </section>
  );

  const permissionScreen = () => (
    <section class="screen" key="s2">
      <h1>Let Kinbolt see your screen</h1>
      <p>Linux asks once. Switch Kinbolt on, and you are set.</p>
      <div class="prefs">
        <div class="prefs-head">
          <Icon name="lock" size={12} /> Privacy and security › Screen recording
        </div>
        <div class="prefs-row">
          <Icon name="mark" size={16} />
          <span>Kinbolt</span>
          <button
            type="button"
            class={S.allowed ? 'switch on' : 'switch'}
            role="switch"
            aria-checked={S.allowed}
            aria-label="Let Kinbolt see the screen"
            onClick={() => run('allow')}
          />
        </div>
      </div>
      <button type="button" class="main primary wide" disabled={S.waiting} onClick={() => run('allow')}>
        {S.waiting ? (
          <>
            <span class="spinner" data-spin /> Waiting for you
          </>
        ) : (
          'Open Settings'
        )}
      </button>
    </section>
  );

  const relaunchScreen = () => (
    <section class="screen" key="s2r">
      <div class="badged">
        <Mark size={76} tile={S.reopening ? 'turning' : ''} />
        {!S.reopening && (
          <span class="badge">
            <Icon name="check" size={12} />
          </span>
        )}
      </div>
      <h1>Almost there</h1>
      <p>Reopen Kinbolt to finish. Linux only lets an app see the screen after it opens again.</p>
      <button type="button" class="main primary reopen" disabled={S.reopening} onClick={() => run('reopen')}>
        {S.reopening ? (
          <>
            <span class="spinner" data-spin /> Reopening
          </>
        ) : (
          <>
            <Icon name="refresh" size={14} /> Reopen Kinbolt
          </>
        )}
      </button>
    </section>
  );

  const tryScreen = () => {
    const cancelled = S.tried === 'cancel' && !S.shooting;
    const done = S.tried === 'done' && !S.shooting;
    return (
      <section class="screen" key="s3">
        {cancelled ? (
          <>
            <h1>No problem</h1>
            <p>Try again when you're ready.</p>
          </>
        ) : (
          <>
            <h1>Try it now</h1>
            <p>
              Press <Caps pulsing /> and drag
            </p>
          </>
        )}
        <div class={`desk${S.shooting ? ' shooting' : ''}`}>
          <div class="desk-window" />
          {S.shooting && <div class="selection" />}
          {S.shooting && <div class="flash" />}
          {done && (
            <div class="toast">
              <span class="thumb" />
              <Icon name="check" size={14} />
              <span>
                <b>Image copied to clipboard</b>
                <br />
                Your first screenshot
              </span>
            </div>
          )}
          {cancelled && (
            <div class="veil">
              <span class="pill">Cancelled</span>
            </div>
          )}
        </div>
        {done && (
          <button type="button" class="main primary" onClick={() => run('next')}>
            Continue
          </button>
        )}
        {cancelled && (
          <button type="button" class="main primary" onClick={() => run('retry')}>
            Try again
          </button>
        )}
        {S.tried === '' && !S.shooting && (
          <button type="button" class="main plain" onClick={() => run('shoot')}>
            Do it for me
          </button>
        )}
      </section>
    );
  };

  const readyScreen = () => (
    <section class="screen" key="s4">
      <div class="burst">
        {BURST.map(([dx, dy, colour]) => (
          <i class="bit" style={`--dx:${dx}px;--dy:${dy}px;background:${colour}`} />
        ))}
        <Icon name="check" size={32} />
      </div>
      <h1>You're ready</h1>
      <div class="rows">
        <div class="row">
          <Icon name="mark" size={16} /> Kinbolt lives in your tray
        </div>
        <div class="row">
          <Caps /> captures an area, anytime
        </div>
      </div>
      <div class="buttons">
        <button type="button" class="main primary" onClick={() => run('finish')}>
          Start capturing
        </button>
        <button type="button" class="main plain links" data-tip="Open Settings at Storage" onClick={() => void setUpLinks()}>
          Set up links
        </button>
      </div>
      <p class="small">Want share links? Add your own storage.</p>
    </section>
  );

  const screen = () => {
    switch (S.step) {
      case 1:
        return welcomeScreen();
      case 2:
        return S.reopenOffered ? relaunchScreen() : permissionScreen();
      case 3:
        return tryScreen();
      case 4:
        return readyScreen();
    }
  };

  const draw = () =>
    render(
      <div class="guide" data-app data-step={S.step}>
        <div class="stage">{screen()}</div>
        <footer>
          <span class="side">
            {(S.step === 2 || S.step === 3) && (
              <button type="button" class="quiet" onClick={() => set(back(S))}>
                Back
              </button>
            )}
          </span>
          <span class="dots" aria-hidden="true">
            {[1, 2, 3, 4].map((n) => (
              <i class={n === S.step ? 'dot now' : 'dot'} />
            ))}
          </span>
          <span class="side end">
            {S.step <= 3 && (
              <button type="button" class="quiet" onClick={() => set(skip(S))}>
                Skip
              </button>
            )}
          </span>
        </footer>
      </div>,
      mount,
    );

  void win.onFocusChanged((focused) => {
    if (focused) set(focusGained(S, Date.now()));
  });
  void win.listen<string>('welcome-capture', (event) => {
    set(captureNews(S, event.payload));
    log(captureLine(S, event.payload));
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    if (e.target instanceof HTMLElement && e.target.closest('button')) return;
    const action = returnAction(S);
    if (!action) return;
    e.preventDefault();
    run(action);
  });

  invoke<WelcomeStateAnswer>('welcome_state').then(
    async (state) => {
      S = { ...S, allowed: state.allowed, shortcut: state.shortcut, step: firstStep(state.resumed, state.allowed) };
      draw();
      log(`opened at step ${S.step} (resumed ${state.resumed}, allowed ${state.allowed})`);
      await win.show().catch(() => undefined);
      await win.setFocus().catch(() => undefined);
    },
    async (e) => {
      await pageLog(`startup failed: ${errorText(e)}`).catch(() => undefined);
      draw();
      await win.show().catch(() => undefined);
    },
  );
}
