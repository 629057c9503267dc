// The starter page: no window loads it; it is what an address that names no page shows.
const app = document.getElementById('app');
if (app) app.textContent = 'Kinbolt';
