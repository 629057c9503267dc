// The More colours popover: sixteen picks, the recent inks and the hex field.
import type { EditorPage } from './editor';
import { COLOUR_PICKS, hexError, normaliseHex, typedCode } from './inks';

export function MoreColours({ ed }: { ed: EditorPage }) {
  const pop = ed.popover!;
  const shown = ed.shownInk().toLowerCase();
  const pick = (colour: string) => {
    ed.popover = null;
    ed.useInk(colour);
  };
  const confirm = (close: boolean) => {
    const code = normaliseHex(pop.hex);
    if (code) {
      if (close) ed.popover = null;
      ed.useInk(code);
    } else if (pop.hex.trim() !== '') {
      pop.left = true;
      ed.publish();
    }
  };
  return (
    <div class="ed-popover" role="dialog" aria-label="More colours">
      <div class="ed-picks">
        {COLOUR_PICKS.map((c) => (
          <button
            class="ed-swatch"
            aria-label={c.name}
            data-tip={`Use ${c.name.toLowerCase()}`}
            aria-pressed={c.value.toLowerCase() === shown}
            style={`background:${c.value}`}
            onClick={() => pick(c.value)}
          />
        ))}
      </div>
      {ed.recentInks.length > 0 && (
        <div class="ed-recent">
          <span>Recent</span>
          {ed.recentInks.map((c) => (
            <button class="ed-swatch" aria-label={`Colour ${c}`} data-tip={`Colour ${c}`} style={`background:${c}`} onClick={() => pick(c)} />
          ))}
        </div>
      )}
      <input
        type="text"
        aria-label="Hex code"
        placeholder="#0E7490"
        maxLength={7}
        value={pop.hex}
        onInput={(e) => {
          pop.hex = (e.target as HTMLInputElement).value;
          pop.left = false;
          const code = typedCode(pop.hex);
          if (code) ed.useInk(code);
          else ed.publish();
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            e.stopPropagation();
            confirm(true);
          }
        }}
        onBlur={() => confirm(false)}
      />
      {hexError(pop.hex, pop.left) && <div class="ed-error">Use a code like #0E7490</div>}
    </div>
  );
}
