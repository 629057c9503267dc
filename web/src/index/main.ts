// The starter page: no window loads it; the shell serves it for an address that names no page.
import './main.css';
