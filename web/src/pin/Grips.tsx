import { GRIPS, type Grip } from './pin';

/** The eight resize grips on the border: four edges and four corners. */
export function Grips({ onPress }: { onPress: (grip: Grip, e: PointerEvent) => void }) {
  return (
    <>
      {GRIPS.map((g) => (
        <div key={g} class={`grip grip-${g}`} data-grip={g} onPointerDown={(e) => onPress(g, e as unknown as PointerEvent)} />
      ))}
    </>
  );
}
