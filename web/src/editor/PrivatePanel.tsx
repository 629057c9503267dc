// The private-details panel at the stage's top right: looking, what was covered with a switch per
// kind, nothing found, or why the search failed.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';
import { LABELS } from './detect/detectors';
import { cancelPrivate, hidePrivateDetails, hoverFinding, switchFinding } from './privateDetails';

const NOTE =
  'Check the picture before you share it. Kinbolt can miss small or faint text, and it doesn’t look for names, addresses or faces.';
const LOOKED_FOR =
  'Kinbolt looked for email addresses, phone numbers, card numbers, bank account numbers, IP addresses, and keys and passwords.';

export function PrivatePanel({ ed }: { ed: EditorPage }) {
  const panel = ed.privatePanel;
  if (!panel || !ed.hasPicture) return null;
  const done = (label = 'Done') => (
    <button class="ed-primary" onClick={() => cancelPrivate(ed)}>
      {label}
    </button>
  );
  return (
    <section class="ed-private" role="dialog" aria-label="Private details" data-state={panel.state}>
      <header>
        <h2>Private details</h2>
        <button aria-label="Close the panel" data-tip="Close the panel" onClick={() => cancelPrivate(ed)}>
          <Icon name="close" size={14} />
        </button>
      </header>
      {panel.state === 'looking' && (
        <>
          <p class="ed-private-looking">
            <span class="ed-spinner" data-spin aria-hidden="true" />
            Looking for private details…
          </p>
          <div class="ed-private-buttons">{done('Cancel')}</div>
        </>
      )}
      {panel.state === 'found' && (
        <>
          <h3>{panel.covered === 1 ? 'Covered 1 detail' : `Covered ${panel.covered} details`}</h3>
          <ul>
            {panel.rows.map((row) => (
              <li
                role="checkbox"
                aria-checked={row.on}
                tabIndex={0}
                data-kind={row.kind}
                onClick={() => switchFinding(ed, row.kind)}
                onKeyDown={(e) => {
                  if (e.key !== ' ' && e.key !== 'Enter') return;
                  e.preventDefault();
                  e.stopPropagation();
                  switchFinding(ed, row.kind);
                }}
                onMouseEnter={() => hoverFinding(ed, row.kind)}
                onMouseLeave={() => hoverFinding(ed, null)}
                onFocus={() => hoverFinding(ed, row.kind)}
                onBlur={() => hoverFinding(ed, null)}
              >
                <span>{LABELS[row.kind]}</span>
                <span class="ed-switch" aria-hidden="true" />
              </li>
            ))}
          </ul>
          <p class="ed-muted">{NOTE}</p>
          <div class="ed-private-buttons">{done()}</div>
        </>
      )}
      {panel.state === 'none' && (
        <>
          <h3>{panel.again ? 'No new private details found' : 'No private details found'}</h3>
          <p>{LOOKED_FOR}</p>
          <p class="ed-muted">{NOTE}</p>
          <div class="ed-private-buttons">{done()}</div>
        </>
      )}
      {panel.state === 'failed' && (
        <>
          <h3>Couldn’t look for private details.</h3>
          <p>{panel.why}</p>
          <div class="ed-private-buttons">
            <button onClick={() => void hidePrivateDetails(ed, true)}>Try again</button>
            {done()}
          </div>
        </>
      )}
    </section>
  );
}
