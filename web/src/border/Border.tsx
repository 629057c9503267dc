import { Icon } from '../shared/Icon';
import { clock } from '../shared/videoUpload';
import { videoSize, type Area, type Layout } from './layout';

export interface BorderView {
  area: Area;
  layout: Layout;
  paused: boolean;
  seconds: number;
  take: number;
  reducedMotion: boolean;
}

/** The line round the recorded area, the corner brackets and the clock chip. */
export function Border({ view, chipRef }: { view: BorderView; chipRef: (el: HTMLElement | null) => void }) {
  const { area, layout, paused, reducedMotion } = view;
  const { box } = layout;
  const counting = area.counting;
  const ink = paused ? 'paused' : 'live';
  const place = { left: `${box.x}px`, top: `${box.y}px`, width: `${box.w}px`, height: `${box.h}px` };
  return (
    <div key={view.take} class={`box ${ink}`} data-box style={place}>
      {counting && <div class="countdown-line" data-countdown-line />}
      {!counting && !layout.fullScreen && (
        <div class={`ring${paused ? ' dashed' : ''}${paused || reducedMotion ? '' : ' breathing'}`} data-ring />
      )}
      {!counting && (
        <>
          <i class="bracket tl" />
          <i class="bracket tr" />
          <i class="bracket bl" />
          <i class="bracket br" />
        </>
      )}
      {!counting && (
        <div
          class="chip"
          data-chip
          ref={chipRef}
          style={{ left: `${layout.chip.x - box.x}px`, top: `${layout.chip.y - box.y}px` }}
        >
          {paused ? (
            <span class="paused">
              <Icon name="pause" size={10} />
              Paused
            </span>
          ) : (
            <span class="dot" />
          )}
          <span class="clock" data-clock>
            {clock(view.seconds)}
          </span>
          <span class="size">{videoSize(area)}</span>
        </div>
      )}
    </div>
  );
}
