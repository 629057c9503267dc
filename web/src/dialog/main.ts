// Start-up of the dialog page: platform marking, error forwarding, then the page itself.
import { applyPlatform } from '../shared/platform';
import { installPageErrors, createPageLog } from '../shared/pageErrors';
import { start } from './page';
import './style.css';

const platform = applyPlatform();
installPageErrors('dialog');
const query = new URLSearchParams(location.search);
const mount = document.getElementById('app') as HTMLElement;
const pageLog = createPageLog('dialog');
start({ platform, query, mount, pageLog });
