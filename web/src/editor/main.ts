// Start-up of the editor page: platform marking, error forwarding, then the page itself.
import { applyPlatform } from '../shared/platform';
import { installPageErrors, createPageLog } from '../shared/pageErrors';
import { currentWindow, installDragRegions } from '../shared/window';
import { installTooltips } from '../shared/tooltip';
import { installPlainTyping } from '../shared/plainTyping';
import { installSliderFocus } from '../shared/sliderKeys';
import { start } from './page';
import './style.css';

// Read by the opening's benchmark: the page's modules are loaded and evaluated.
performance.mark('editor-modules');
const platform = applyPlatform();
installPageErrors('editor');
const query = new URLSearchParams(location.search);
const win = currentWindow();
const mount = document.getElementById('app') as HTMLElement;
const pageLog = createPageLog('editor');
installDragRegions(win);
installTooltips();
installPlainTyping();
installSliderFocus();
start({ platform, query, win, mount, pageLog });
