// Start-up of the countdown page: platform marking, error forwarding, then the page itself.
import { applyPlatform } from '../shared/platform';
import { installPageErrors } from '../shared/pageErrors';
import { currentWindow } from '../shared/window';
import { start } from './page';
import './style.css';

const platform = applyPlatform();
installPageErrors('countdown');
const query = new URLSearchParams(location.search);
const win = currentWindow();
const mount = document.getElementById('app') as HTMLElement;
start({ platform, query, win, mount });
