// The tools of the editor: names, keys, status hints and groups.
import type { MarkKind } from './marks';
import { LABELS } from './detect/detectors';

// Every kind of mark has its tool, beside selecting and cropping.
export type ToolId = 'select' | MarkKind | 'crop';

export interface Tool {
  id: ToolId;
  name: string;
  key: string | null;
  hint: string;
}

export const TOOLS: readonly Tool[] = [
  { id: 'select', name: 'Select', key: 'V', hint: 'Click a mark to move, recolour or delete it.' },
  { id: 'arrow', name: 'Arrow', key: 'A', hint: 'Drag to draw an arrow' },
  { id: 'rect', name: 'Rectangle', key: 'R', hint: 'Drag to draw a rectangle' },
  { id: 'ellipse', name: 'Ellipse', key: 'O', hint: 'Drag to draw an ellipse' },
  { id: 'line', name: 'Line', key: 'L', hint: 'Drag to draw a line' },
  { id: 'pen', name: 'Freehand', key: 'P', hint: 'Drag to draw a freehand line' },
  { id: 'text', name: 'Text', key: 'T', hint: 'Click to add text. Enter to finish.' },
  { id: 'step', name: 'Numbered step', key: 'S', hint: 'Drag to draw a numbered step' },
  { id: 'highlight', name: 'Highlight', key: 'H', hint: 'Drag over text to highlight it · Hold Alt to draw freely' },
  { id: 'spotlight', name: 'Spotlight', key: 'F', hint: 'Drag a box to keep it bright. The rest of the picture dims.' },
  { id: 'magnify', name: 'Magnify', key: 'M', hint: 'Drag over the part to magnify' },
  { id: 'redact', name: 'Redact', key: 'E', hint: 'Redact is a solid fill. It cannot be undone once saved.' },
  { id: 'blur', name: 'Blur', key: 'B', hint: 'Blur can sometimes be undone. Use Redact for anything private.' },
  { id: 'pixelate', name: 'Pixelate', key: null, hint: 'Pixelate is reversible. Use Redact for anything private.' },
  { id: 'crop', name: 'Crop', key: 'C', hint: 'Drag a region, then apply.' },
];

export const toolById = (id: ToolId) => TOOLS.find((t) => t.id === id)!;

/** The tool a letter typed without modifiers chooses. */
export function toolForKey(key: string): ToolId | null {
  const k = key.toUpperCase();
  return TOOLS.find((t) => t.key === k)?.id ?? null;
}

export type GroupId = 'shapes' | 'focus' | 'cover';
export const GROUPS: Record<GroupId, { name: string; tools: readonly ToolId[] }> = {
  shapes: { name: 'Shapes', tools: ['rect', 'ellipse', 'line'] },
  focus: { name: 'Focus', tools: ['spotlight', 'magnify'] },
  cover: { name: 'Cover', tools: ['redact', 'blur', 'pixelate'] },
};

export const groupOf = (tool: ToolId): GroupId | null =>
  (Object.keys(GROUPS) as GroupId[]).find((g) => GROUPS[g].tools.includes(tool)) ?? null;

/** The name a mark shows in its selection label. */
export function markName(kind: MarkKind, found?: string): string {
  if (kind === 'redact' && found) return `Redact · ${LABELS[found as keyof typeof LABELS] ?? found}`;
  return toolById(kind as ToolId).name;
}

/** The tooltip of a tool, where it differs from its name. */
export const toolTooltip = (id: ToolId) => (id === 'magnify' ? 'Magnify a part' : toolById(id).name);
