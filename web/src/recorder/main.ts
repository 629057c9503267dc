// Start-up of the recorder page: platform marking, error forwarding, then the page itself.
import { applyPlatform } from '../shared/platform';
import { installPageErrors, createPageLog } from '../shared/pageErrors';
import { currentWindow } from '../shared/window';
import { start } from './page';
import './style.css';

const platform = applyPlatform();
installPageErrors('recorder');
const query = new URLSearchParams(location.search);
const win = currentWindow();
const mount = document.getElementById('app') as HTMLElement;
const pageLog = createPageLog('recorder');
start({ platform, query, win, mount, pageLog });
