import { render } from 'preact';
import { invoke, invokeBytes } from '../shared/ipc';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { Grips } from './Grips';
import {
  actionForKey,
  fixedPoint,
  FAILURE_MS,
  normaliseOpacity,
  OPACITY_STEP,
  OUTLINE_MS,
  percent,
  requestedWidth,
  ResizeQueue,
  SLIDER_MIN_WIDTH,
  SUCCESS_MS,
  ZOOM_STEP,
  type Action,
  type Grip,
} from './pin';
import { Strip } from './Strip';
import { Toast, type ToastMessage } from './Toast';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

interface PinInfo {
  capture_id: number;
  width: number;
  height: number;
  scale: number;
  opacity: number;
}

interface Drag {
  grip: Grip;
  x: number;
  y: number;
  width: number;
  height: number;
}

const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : JSON.stringify(e));

export function start(page: PageStart): void {
  const canvas = document.getElementById('picture') as HTMLCanvasElement;
  const log = (m: string) => void page.pageLog(m);
  let info: PinInfo | null = null;
  let opacity = 1;
  let hover = false;
  let sliding = false;
  let chip: string | null = null;
  let fresh = true;
  let toast: ToastMessage | null = null;
  let toastTimer = 0;
  let drag: Drag | null = null;

  const ownWidth = () => (info ? info.width / Math.max(1, info.scale) : window.innerWidth);
  const chipFor = (width: number) => percent(width / ownWidth());

  const queue = new ResizeQueue(
    (r) => invoke<number>('pin_resize', { width: r.width, fx: r.fx, fy: r.fy }),
    (width) => {
      if (drag) {
        chip = chipFor(width);
        draw();
      }
    },
    (e) => log(`resize failed: ${errorText(e)}`),
  );

  const say = (words: string, failed: boolean) => {
    toast = { words, failed };
    clearTimeout(toastTimer);
    toastTimer = window.setTimeout(
      () => {
        toast = null;
        draw();
      },
      failed ? FAILURE_MS : SUCCESS_MS,
    );
    draw();
  };

  const setOpacity = (value: number) => {
    opacity = normaliseOpacity(value);
    draw();
    invoke<number>('pin_opacity', { opacity }).then(
      (applied) => {
        opacity = normaliseOpacity(applied);
        draw();
      },
      (e) => log(`opacity failed: ${errorText(e)}`),
    );
  };

  const act = (action: Action) => {
    switch (action) {
      case 'close':
        void invoke('pin_close');
        return;
      case 'copy':
        invoke('pin_copy').then(
          () => say('Image copied to clipboard', false),
          (e) => say(errorText(e), true),
        );
        return;
      case 'edit':
        invoke('pin_edit').catch((e) => {
          say(errorText(e), true);
          log(`edit failed: ${errorText(e)}`);
        });
        return;
      case 'up':
        setOpacity(opacity + OPACITY_STEP);
        return;
      case 'down':
        setOpacity(opacity - OPACITY_STEP);
        return;
      case 'bigger':
        queue.request({ width: window.innerWidth * ZOOM_STEP, fx: 0.5, fy: 0.5 });
        return;
      case 'smaller':
        queue.request({ width: window.innerWidth / ZOOM_STEP, fx: 0.5, fy: 0.5 });
        return;
      case 'own':
        queue.request({ width: ownWidth(), fx: 0.5, fy: 0.5 });
    }
  };

  const press = (grip: Grip, e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.target as Element).setPointerCapture?.(e.pointerId);
    drag = { grip, x: e.screenX, y: e.screenY, width: window.innerWidth, height: window.innerHeight };
    chip = chipFor(window.innerWidth);
    draw();
  };

  const draw = () => {
    const showStrip = (hover || sliding) && chip === null;
    render(
      <div class={fresh ? 'pin fresh' : 'pin'}>
        {showStrip && (
          <Strip
            opacity={opacity}
            withSlider={window.innerWidth >= SLIDER_MIN_WIDTH}
            onOpacity={setOpacity}
            onSliding={(s) => {
              sliding = s;
              draw();
            }}
            onEdit={() => act('edit')}
            onCopy={() => act('copy')}
            onClose={() => act('close')}
          />
        )}
        <Grips onPress={press} />
        {chip !== null && <div class="chip">{chip}</div>}
        {toast && <Toast toast={toast} />}
      </div>,
      page.mount,
    );
  };

  window.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const width = requestedWidth(drag.grip, e.screenX - drag.x, e.screenY - drag.y, drag.width, drag.height);
    queue.request({ width, ...fixedPoint(drag.grip) });
  });
  const endDrag = () => {
    if (!drag) return;
    drag = null;
    chip = null;
    draw();
  };
  window.addEventListener('pointerup', endDrag);
  window.addEventListener('pointercancel', endDrag);
  window.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || drag) return;
    const target = e.target as Element | null;
    if (target?.closest('[data-strip],[data-grip]')) return;
    page.win.startDragging().catch((err) => log(`move failed: ${errorText(err)}`));
  });
  document.documentElement.addEventListener('pointerenter', () => {
    hover = true;
    draw();
  });
  document.documentElement.addEventListener('pointerleave', () => {
    hover = false;
    draw();
  });
  window.addEventListener('resize', draw);
  window.addEventListener('keydown', (e) => {
    const slider = document.activeElement instanceof HTMLInputElement && document.activeElement.type === 'range';
    const action = actionForKey(e, slider);
    if (!action) return;
    e.preventDefault();
    act(action);
  });

  const load = async () => {
    draw();
    info = await invoke<PinInfo>('pin_info');
    const bytes = await invokeBytes('pin_pixels');
    canvas.width = info.width;
    canvas.height = info.height;
    const pixels = new Uint8ClampedArray(bytes);
    canvas.getContext('2d')!.putImageData(new ImageData(pixels, info.width, info.height), 0, 0);
    opacity = normaliseOpacity(info.opacity);
    draw();
    await invoke('pin_shown');
    setTimeout(() => {
      fresh = false;
      draw();
    }, OUTLINE_MS);
  };
  load().catch((e) => {
    log(`load failed: ${errorText(e)}`);
    void invoke('pin_close');
  });
}
