// Start-up of the overlay page: error forwarding, then the page itself (it marks no platform: it has no view).
import { installPageErrors, createPageLog } from '../shared/pageErrors';
import { currentWindow } from '../shared/window';
import { start } from './page';
import './style.css';

installPageErrors('overlay');
const query = new URLSearchParams(location.search);
const win = currentWindow();
const pageLog = createPageLog('overlay');
start({ query, win, pageLog });
