// A slider whose drag is one undo step: the drag ends on release, key release or leaving it.
import type { EditorPage } from './editor';

export function Slider(props: { ed: EditorPage; label: string; min: number; max: number; value: number; shown: string; set: (v: number) => void }) {
  const end = props.ed.endSliderDrag;
  return (
    <label class="ed-slider">
      <span>{props.label}</span>
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        value={props.value}
        onInput={(e) => props.set(Number((e.target as HTMLInputElement).value))}
        onPointerUp={end}
        onKeyUp={end}
        onPointerLeave={end}
        onBlur={end}
      />
      <output>{props.shown}</output>
    </label>
  );
}
