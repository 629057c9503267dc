// Start-up of the settings page: platform marking, error forwarding, then the page itself.
import { applyPlatform } from '../shared/platform';
import { installPageErrors, createPageLog } from '../shared/pageErrors';
import { currentWindow } from '../shared/window';
import { installTooltips } from '../shared/tooltip';
import { installPlainTyping } from '../shared/plainTyping';
import { installSliderFocus } from '../shared/sliderKeys';
import { start } from './page';
import './style.css';

const platform = applyPlatform();
installPageErrors('settings');
const query = new URLSearchParams(location.search);
const win = currentWindow();
const mount = document.getElementById('app') as HTMLElement;
const pageLog = createPageLog('settings');
installTooltips();
installPlainTyping();
installSliderFocus();
start({ platform, query, win, mount, pageLog });
