// The tool rail: single tools and the three group buttons with their menus (a long press opens one).
import { useRef } from 'preact/hooks';
import { Icon } from '../shared/Icon';
import { focusOpenedMenu, useRailMenuPlace } from './menuFocus';
import type { EditorPage } from './editor';
import { GROUPS, toolById, toolTooltip, type GroupId, type ToolId } from './tools';

const ICONS: Record<ToolId, string> = {
  select: 'cursor',
  arrow: 'arrow',
  rect: 'rectangle',
  ellipse: 'ellipse',
  line: 'line',
  pen: 'pen',
  text: 'text',
  step: 'step',
  highlight: 'highlight',
  spotlight: 'spotlight',
  magnify: 'magnify',
  redact: 'redact',
  blur: 'blur',
  pixelate: 'pixelate',
  crop: 'crop',
};
const LONG_PRESS_MS = 400;

function ToolButton({ ed, id }: { ed: EditorPage; id: ToolId }) {
  const t = toolById(id);
  return (
    <button
      class="ed-tool"
      data-tool={id}
      data-tip={toolTooltip(id)}
      data-tip-at="side"
      data-tip-keys={t.key ?? ''}
      aria-label={t.name}
      aria-pressed={ed.tool === id}
      disabled={!ed.controlsEnabled()}
      onClick={() => ed.chooseTool(id)}
    >
      <Icon name={ICONS[id]} size={18} />
    </button>
  );
}

function GroupButton({ ed, group }: { ed: EditorPage; group: GroupId }) {
  const id = ed.rememberedTool(group);
  const t = toolById(id);
  const button = useRef<HTMLButtonElement>(null);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let longPressed = false;
  return (
    <div class="ed-group">
      <button
        ref={button}
        class="ed-tool"
        data-group={group}
        data-tip={toolTooltip(id)}
        data-tip-at="side"
        data-tip-keys={t.key ?? ''}
        aria-label={`${toolTooltip(id)}, in ${GROUPS[group].name}`}
        aria-pressed={GROUPS[group].tools.includes(ed.tool)}
        aria-haspopup="menu"
        aria-expanded={ed.railMenu === group}
        disabled={!ed.controlsEnabled()}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          longPressed = false;
          timer = setTimeout(() => {
            longPressed = true;
            ed.railMenu = group;
            ed.publish();
          }, LONG_PRESS_MS);
        }}
        onMouseUp={() => clearTimeout(timer)}
        onMouseLeave={() => clearTimeout(timer)}
        onClick={(e) => {
          if (longPressed) return;
          ed.clickGroup(group);
          if (ed.railMenu === group && e.detail === 0) focusOpenedMenu();
        }}
      >
        <Icon name={ICONS[id]} size={18} />
        <span class="ed-corner" />
      </button>
      {ed.railMenu === group && <RailMenu ed={ed} group={group} checked={id} button={button} />}
    </div>
  );
}

interface RailMenuProps {
  ed: EditorPage;
  group: GroupId;
  checked: ToolId;
  button: { current: HTMLElement | null };
}

function RailMenu({ ed, group, checked, button }: RailMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useRailMenuPlace(ed, menu, button);
  return (
    <div ref={menu} class={`ed-menu ed-rail-menu${ed.railMenuUp ? ' ed-up' : ''}`} role="menu" aria-label={GROUPS[group].name}>
      <div class="ed-menu-title">{GROUPS[group].name}</div>
      {GROUPS[group].tools.map((tool) => (
        <button role="menuitemradio" aria-checked={tool === checked} onClick={() => ed.chooseTool(tool)}>
          <Icon name={ICONS[tool]} size={16} /> <span>{toolById(tool).name}</span>
          <kbd>{toolById(tool).key ?? ''}</kbd>
        </button>
      ))}
    </div>
  );
}

export function ToolRail({ ed }: { ed: EditorPage }) {
  return (
    <nav class="ed-rail" aria-label="Tools">
      <ToolButton ed={ed} id="select" />
      <ToolButton ed={ed} id="arrow" />
      <GroupButton ed={ed} group="shapes" />
      <ToolButton ed={ed} id="pen" />
      <ToolButton ed={ed} id="text" />
      <ToolButton ed={ed} id="step" />
      <ToolButton ed={ed} id="highlight" />
      <GroupButton ed={ed} group="focus" />
      <GroupButton ed={ed} group="cover" />
    </nav>
  );
}
