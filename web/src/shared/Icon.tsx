// One icon of the set as an svg element, drawn in the surrounding text colour unless given one.
import { h } from 'preact';
import { iconMarkup } from './icons';

export interface IconProps {
  name: string;
  /** Width and height in pixels. */
  size: number;
  color?: string;
  /** Extra inline style, appended last so that it wins. */
  style?: string;
}

export function Icon({ name, size, color, style }: IconProps) {
  return h('svg', {
    viewBox: '0 0 16 16',
    width: size,
    height: size,
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '1.5',
    'stroke-linecap': 'square',
    'stroke-linejoin': 'miter',
    'aria-hidden': 'true',
    focusable: 'false',
    style: `flex-shrink:0;display:inline-block;color:${color ?? 'currentColor'};${style ?? ''}`,
    dangerouslySetInnerHTML: { __html: iconMarkup(name) ?? '' },
  });
}
