// The line icons of every page, drawn on a 16 × 16 grid. Each entry holds only the shapes; the Icon
// element supplies the svg element with the common look (no fill, current-colour stroke 1.5 wide,
// square caps, miter joins). Solid parts fill with the current colour on their own element; dots
// are zero-length segments with round caps.

const SOLID = 'fill="currentColor" stroke="none"';
const DOT = 'stroke-linecap="round"';
const CORNER_BRACKETS = 'M2.5 5.4V2.5h2.9M10.6 2.5h2.9v2.9M13.5 10.6v2.9h-2.9M5.4 13.5H2.5v-2.9';

const ICONS: Readonly<Record<string, string>> = {
  arrow: '<path d="M3.5 12.5 12 4M6.5 4H12v5.5"/>',
  backdrop:
    `<rect x="1.75" y="2.75" width="12.5" height="10.5" rx="1.5" fill="currentColor" opacity=".18" stroke="none"/>` +
    '<rect x="4.5" y="5.4" width="7" height="5.2" rx="1"/>',
  blur: `<circle cx="8" cy="8" r="2.25" ${SOLID}/><circle cx="8" cy="8" r="5.25" stroke-dasharray="1.6 1.7"/>`,
  busy: '<circle cx="8" cy="8" r="5.75"/><path d="M8 4.75V8l2.25 1.5"/>',
  camera: '<path d="M2.25 5.25h2.6l1.2-1.75h3.9l1.2 1.75h2.6v7.5H2.25z"/><circle cx="8" cy="8.9" r="2.2"/>',
  check: '<path d="M3.2 8.4 6.3 11.5 12.8 4.8"/>',
  'chevron-down': '<path d="M4.5 6.25 8 9.75l3.5-3.5"/>',
  'chevron-left': '<path d="M9.75 4.5 6.25 8l3.5 3.5"/>',
  'chevron-right': '<path d="M6.25 4.5 9.75 8l-3.5 3.5"/>',
  'chevron-up': '<path d="M4.5 9.75 8 6.25l3.5 3.5"/>',
  close: '<path d="M4.2 4.2l7.6 7.6M11.8 4.2l-7.6 7.6"/>',
  copy: '<rect x="5.25" y="5.25" width="8" height="8" rx="1.25"/><path d="M10.75 5.25v-2.5h-8v8h2.5"/>',
  corners: '<path d="M2.75 7V5.25a2.5 2.5 0 0 1 2.5-2.5H7M13.25 9v1.75a2.5 2.5 0 0 1-2.5 2.5H9"/>',
  crop: '<path d="M4.5 1.75v9.75h9.75M1.75 4.5h9.75v9.75"/>',
  crosshair: '<circle cx="8" cy="8" r="4.75" stroke-opacity=".5"/><path d="M8 1.75v4M8 10.25v4M1.75 8h4M10.25 8h4"/>',
  cursor: `<path d="M4 2.5v10.2l2.7-2.6 1.8 4.1 1.6-.7-1.8-4h3.8z" ${SOLID}/>`,
  display: '<rect x="1.75" y="2.75" width="12.5" height="8.5" rx="1"/><path d="M5.5 13.75h5M8 11.25v2.5"/>',
  edit: '<path d="M7.5 2.75H2.75v10.5h10.5V8.5"/><path d="M6.5 9.5V7.6l5.1-5.1 1.9 1.9-5.1 5.1z"/>',
  ellipse: '<ellipse cx="8" cy="8" rx="6.25" ry="4.5"/>',
  ellipsis: '<path d="M3.6 8h.01M8 8h.01M12.4 8h.01" stroke-width="2" stroke-linecap="round"/>',
  error: '<circle cx="8" cy="8" r="6.25"/><path d="M5.9 5.9l4.2 4.2M10.1 5.9l-4.2 4.2"/>',
  folder: '<path d="M1.75 3.25h4.5l1.5 1.75h6.5v7.75H1.75z"/>',
  gif:
    '<rect x="1.75" y="4.75" width="10" height="8.5" rx="1"/><path d="M4.25 2.75h10v8.5"/>' +
    `<path d="M5.5 6.6v4.8l3.9-2.4z" ${SOLID}/>`,
  grip: '<path d="M6 3.5h.01M10 3.5h.01M6 8h.01M10 8h.01M6 12.5h.01M10 12.5h.01" stroke-width="2" stroke-linecap="round"/>',
  highlight: '<path d="M9.75 2.25l4 4-5.5 5.5h-4v-4z"/><path d="M2 14.25h12" stroke-width="2.2"/>',
  info: `<circle cx="8" cy="8" r="6.25"/><path d="M8 7.25v3.75"/><path d="M8 5h.01" ${DOT}/>`,
  key: '<circle cx="5" cy="10.5" r="2.75"/><path d="M7 8.5l5.75-5.75M10.5 5l1.75 1.75"/>',
  keyboard:
    '<rect x="1.75" y="4" width="12.5" height="8" rx="1.25"/>' +
    '<path d="M4.5 6.75h.01M6.8 6.75h.01M9.2 6.75h.01M11.5 6.75h.01" stroke-width="1.6" stroke-linecap="round"/>' +
    '<path d="M5.25 9.5h5.5"/>',
  line: '<path d="M3.25 12.75l9.5-9.5"/>',
  link: '<path d="M6.9 9.1l2.2-2.2M7.3 4.9l1.2-1.2a2.6 2.6 0 0 1 3.7 3.7l-1.2 1.2M8.7 11.1l-1.2 1.2a2.6 2.6 0 0 1-3.7-3.7l1.2-1.2"/>',
  lock: '<rect x="3.25" y="7.25" width="9.5" height="6.5" rx="1"/><path d="M5.5 7.25V5.5a2.5 2.5 0 0 1 5 0v1.75"/>',
  magnifier: '<circle cx="7" cy="7" r="4.25"/><path d="M10.2 10.2l3.55 3.55"/>',
  magnify: '<circle cx="4.25" cy="11.75" r="1.75"/><circle cx="10" cy="6" r="3.75"/><path d="M5.5 10.5l1.85-1.85"/>',
  mark: `<path d="${CORNER_BRACKETS}"/><path d="M8 4.6 11.4 8 8 11.4 4.6 8z" ${SOLID}/>`,
  maximize: '<path d="M9.5 2.75h3.75V6.5M6.5 13.25H2.75V9.5M13.25 2.75 9 7M2.75 13.25 7 9"/>',
  measure: '<rect x="1.75" y="5.25" width="12.5" height="5.5" rx=".75"/><path d="M4.5 5.25v2.25M7 5.25v3M9.5 5.25v2.25M12 5.25v3"/>',
  mic: '<rect x="5.75" y="1.75" width="4.5" height="7.5" rx="2.25"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.25"/>',
  minimize: '<path d="M13.25 6.5H9.5V2.75M2.75 9.5H6.5v3.75M9.5 6.5l3.75-3.75M6.5 9.5l-3.75 3.75"/>',
  ocr: `<path d="${CORNER_BRACKETS}"/><path d="M5.25 6.5h5.5M5.25 9.5h3.75"/>`,
  padding:
    '<rect x="1.75" y="1.75" width="12.5" height="12.5" rx="1.5"/>' +
    `<rect x="5.5" y="5.5" width="5" height="5" rx=".5" ${SOLID}/>` +
    '<path d="M3.6 3.6l1.1 1.1M12.4 3.6l-1.1 1.1M3.6 12.4l1.1-1.1M12.4 12.4l-1.1-1.1"/>',
  pause: '<path d="M5.5 3.5v9M10.5 3.5v9" stroke-width="2.2"/>',
  pen: '<path d="M10.75 2.25l3 3-7.5 7.5h-3v-3z"/><path d="M9.25 3.75l3 3"/>',
  pin: '<path d="M5.75 2.25h4.5M6.75 2.25v4.25L4.25 9.25h7.5L9.25 6.5V2.25M8 9.25v4.5"/>',
  pixelate:
    `<path d="M2 2h4v4H2zM10 2h4v4h-4zM6 6h4v4H6zM2 10h4v4H2zM10 10h4v4h-4z" ${SOLID}/>` +
    '<rect x="1.75" y="1.75" width="12.5" height="12.5"/>',
  play: `<path d="M5 3.25v9.5L12.75 8z" ${SOLID}/>`,
  plus: '<path d="M8 3v10M3 8h10"/>',
  power: '<path d="M8 1.75v6"/><path d="M4.9 4a5 5 0 1 0 6.2 0"/>',
  private: `<path d="M2.5 5h11M2.5 10.5h4"/><rect x="8" y="8.75" width="5.5" height="3.5" rx=".5" ${SOLID}/>`,
  record: `<circle cx="8" cy="8" r="3.4" ${SOLID}/><circle cx="8" cy="8" r="5.6" stroke-opacity=".45"/>`,
  rectangle: '<rect x="2.25" y="3.25" width="11.5" height="9.5" rx="1"/>',
  redact: `<rect x="2" y="6" width="12" height="4" rx=".75" ${SOLID}/><path d="M2.5 3h7M2.5 13h9"/>`,
  redo: '<path d="M12.5 6.5H6a3.25 3.25 0 0 0 0 6.5h3"/><path d="M10 3.75l2.75 2.75L10 9.25"/>',
  refresh: '<path d="M13 8a5 5 0 1 1-1.5-3.55"/><path d="M11.75 1.75v3h-3"/>',
  report:
    '<path d="M2.25 3.25h11.5v7.5H7.5l-3 2.5v-2.5H2.25z"/><path d="M8 5.25v2.5"/>' + `<path d="M8 9.25h.01" ${DOT}/>`,
  reveal: '<path d="M1.75 12.75V3.25h4.5l1.5 1.75h5v2M1.75 12.75l2-5.75h10.5l-2 5.75z"/>',
  'rotate-left':
    '<rect x="2.75" y="6.25" width="7" height="7" rx="1"/><path d="M13.25 8.5V6a3 3 0 0 0-3-3H6.75"/>' +
    '<path d="M8.75 1.25 6.75 3l2 1.75"/>',
  'rotate-right':
    '<rect x="6.25" y="6.25" width="7" height="7" rx="1"/><path d="M2.75 8.5V6a3 3 0 0 1 3-3h3.5"/>' +
    '<path d="M7.25 1.25 9.25 3l-2 1.75"/>',
  save: '<path d="M8 2.25v8M4.75 7 8 10.25 11.25 7M2.75 11v2.25h10.5V11"/>',
  shadow:
    '<rect x="2.25" y="2.25" width="9" height="9" rx="1"/>' +
    '<path d="M13.25 5v8.25H5" stroke-width="2.4" stroke-opacity=".45"/>',
  share: '<path d="M8 1.75v8.5M5 4.75l3-3 3 3M5.25 7h-2v6.75h9.5V7h-2"/>',
  sliders:
    '<path d="M2.75 5.2h10.5M2.75 10.8h10.5"/>' +
    '<circle cx="6" cy="5.2" r="1.75" style="fill:var(--tk-panel, #fff)"/>' +
    '<circle cx="10.5" cy="10.8" r="1.75" style="fill:var(--tk-panel, #fff)"/>',
  sound: '<path d="M2.25 6h2.5l3.5-3v10l-3.5-3h-2.5z"/><path d="M10.5 5.75a3 3 0 0 1 0 4.5M12.25 3.75a5.75 5.75 0 0 1 0 8.5"/>',
  spotlight:
    '<rect x="5" y="5" width="6" height="6" rx="1.25"/>' +
    '<path d="M8 1.5V3M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1.05 1.05M11.55 11.55l1.05 1.05M12.6 3.4l-1.05 1.05M4.45 11.55 3.4 12.6" stroke-opacity=".5"/>',
  step: '<circle cx="8" cy="8" r="6.25"/><path d="M6.75 6.1 8.25 5v6"/>',
  stop: `<rect x="3.5" y="3.5" width="9" height="9" rx="1.5" ${SOLID}/>`,
  storage:
    '<ellipse cx="8" cy="4" rx="5.25" ry="2"/>' +
    '<path d="M2.75 4v8c0 1.1 2.35 2 5.25 2s5.25-.9 5.25-2V4M2.75 8c0 1.1 2.35 2 5.25 2s5.25-.9 5.25-2"/>',
  stroke:
    '<path d="M2.75 4h10.5" stroke-width="1"/><path d="M2.75 8h10.5" stroke-width="2"/>' +
    '<path d="M2.75 12.25h10.5" stroke-width="3.4"/>',
  swatch: `<circle cx="8" cy="8" r="5.5" ${SOLID}/>`,
  text: '<path d="M3 3.25h10M8 3.25v9.5M6 12.75h4"/>',
  timer: '<circle cx="8" cy="9" r="5"/><path d="M6.25 1.75h3.5M8 6.5V9l1.5 1.5M11.75 4.5l1-1"/>',
  trash: '<path d="M2.75 4.25h10.5M6.25 4.25V2.5h3.5v1.75M4 4.25l.75 9.5h6.5l.75-9.5M6.75 7v4M9.25 7v4"/>',
  trim: '<path d="M5 3H2.75v10H5M11 3h2.25v10H11M6.75 8h2.5"/>',
  undo: '<path d="M3.5 6.5H10a3.25 3.25 0 0 1 0 6.5H7"/><path d="M6 3.75 3.25 6.5 6 9.25"/>',
  upload: '<path d="M8 10.25v-8M4.75 5.5 8 2.25l3.25 3.25M2.75 11v2.25h10.5V11"/>',
  video: '<rect x="1.75" y="4" width="9" height="8" rx="1"/><path d="M10.75 7l3.5-2v6l-3.5-2"/>',
  warning: `<path d="M8 2.25 14.25 13.25H1.75z"/><path d="M8 6.5v3"/><path d="M8 11.25h.01" ${DOT}/>`,
  window: '<rect x="1.75" y="2.75" width="12.5" height="10.5" rx="1"/><path d="M1.75 5.75h12.5"/>',
};

/** Every icon name, in the table's order. */
export const ICON_NAMES: readonly string[] = Object.keys(ICONS);

/** The markup of the named icon, or undefined for a name the set does not hold (matched exactly). */
export function iconMarkup(name: string): string | undefined {
  return Object.hasOwn(ICONS, name) ? ICONS[name] : undefined;
}
