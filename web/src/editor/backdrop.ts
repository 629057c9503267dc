// Backdrop geometry and painting: the padding, aspect ratio, corner radius and shadow around the picture.
import type { BackdropSetting } from './document';

export interface BackdropGeometry {
  width: number;
  height: number;
  padding: number;
  padX: number;
  padY: number;
  radius: number;
  shadow: { blur: number; offsetY: number } | null;
}

export const BUILT_IN_BACKDROPS: Record<string, { label: string; from: string; to: string }> = {
  teal: { label: 'Teal', from: '#0e7490', to: '#4338ca' },
  sunset: { label: 'Sunset', from: '#f97316', to: '#db2777' },
  meadow: { label: 'Meadow', from: '#65a30d', to: '#0f766e' },
  violet: { label: 'Violet', from: '#7c3aed', to: '#ec4899' },
  graphite: { label: 'Graphite', from: '#27272a', to: '#52525b' },
};

const RATIOS = [0, 16 / 9, 4 / 3, 1];

export function backdropGeometry(s: BackdropSetting, w: number, h: number): BackdropGeometry {
  const none = s.id === 'none';
  const p = none ? 0 : Math.round(Math.min(w, h) * Math.min(0.25, Math.max(0.01, s.padding)));
  let width = w + 2 * p;
  let height = h + 2 * p;
  let padX = p;
  let padY = p;
  const r = none ? 0 : RATIOS[s.ratio] ?? 0;
  if (r > 0) {
    if (width / height < r) {
      width = Math.max(width, Math.round(height * r));
      padX = Math.floor((width - w) / 2);
    } else {
      height = Math.max(height, Math.round(width / r));
      padY = Math.floor((height - h) / 2);
    }
  }
  const radius = none || !s.rounded ? 0 : Math.round(Math.min(48, Math.max(4, Math.min(w, h) * 0.02)));
  const shadow = !none && s.shadow && p > 0 ? { blur: Math.round(p * 0.7), offsetY: Math.round(p * 0.22) } : null;
  return { width, height, padding: p, padX, padY, radius, shadow };
}

interface CustomValue {
  kind?: string;
  color?: string;
  from?: string;
  to?: string;
  dir?: number;
}

const DIR_ANGLES = [180, 90, 135, 45];

/** Paints the backdrop over the whole canvas; `picture` is the loaded custom picture, if any. */
export function paintBackdrop(
  ctx: CanvasRenderingContext2D,
  s: BackdropSetting,
  W: number,
  H: number,
  picture?: CanvasImageSource & { width: number; height: number },
): void {
  if (s.id === 'none') return;
  const builtIn = BUILT_IN_BACKDROPS[s.id];
  if (builtIn) {
    const g = ctx.createLinearGradient(0, 0, W, H);
    g.addColorStop(0, builtIn.from);
    g.addColorStop(1, builtIn.to);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, H);
    return;
  }
  const c = (s.custom ?? {}) as CustomValue;
  if (c.kind === 'color' && c.color) {
    ctx.fillStyle = c.color;
    ctx.fillRect(0, 0, W, H);
  } else if (c.kind === 'gradient' && c.from && c.to) {
    const a = ((DIR_ANGLES[c.dir ?? 0] ?? 180) * Math.PI) / 180;
    const dx = Math.sin(a);
    const dy = -Math.cos(a);
    const half = (Math.abs(W * dx) + Math.abs(H * dy)) / 2;
    const g = ctx.createLinearGradient(W / 2 - dx * half, H / 2 - dy * half, W / 2 + dx * half, H / 2 + dy * half);
    g.addColorStop(0, c.from);
    g.addColorStop(1, c.to);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, H);
  } else if (c.kind === 'picture' && picture) {
    const scale = Math.max(W / picture.width, H / picture.height);
    const sw = W / scale;
    const sh = H / scale;
    ctx.save();
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(picture, (picture.width - sw) / 2, (picture.height - sh) / 2, sw, sh, 0, 0, W, H);
    ctx.restore();
  } else {
    ctx.fillStyle = '#27272A';
    ctx.fillRect(0, 0, W, H);
  }
}
