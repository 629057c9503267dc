// A 5120×2880 capture into the editor and out to a file, against the same picture moved by a plain
// loopback HTTP server in the same web view, one run. Run by `run` on a private Xvfb of that size.
import { spawnSync } from 'node:child_process';
import { closeSync, fsyncSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, writeFileSync, writeSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, foldersOf, newHome, waitFor, xdotool } from '../../tests/e2e/support/app';
import { Control } from '../../tests/e2e/support/control';
import { ED, EDITOR } from '../../tests/e2e/support/editor';

const W = 5120;
const H = 2880;
const ROUNDS = Number(process.env.KINBOLT_BENCH_EDITOR_ROUNDS ?? 5);

/** A screenshot-like desktop (window-like boxes with lines of text) on the root window. */
function paintDesktop(dir: string): void {
  const draw: string[] = ['-size', `${W}x${H}`, 'xc:#f4f4f5', '-font', 'DejaVu-Sans', '-pointsize', '28'];
  for (let i = 0; i < 300; i++) {
    const x = (i * 613) % W;
    const y = (i * 311) % H;
    const w = 200 + (i % 7) * 60;
    const h = 40 + (i % 5) * 30;
    draw.push('-fill', `hsl(${(i * 37) % 360},40%,${60 + (i % 30)}%)`, '-draw', `rectangle ${x},${y} ${x + w},${y + h}`);
    draw.push('-fill', '#18181b', '-annotate', `+${x + 12}+${y + 30}`, `Line ${i} of some window text`);
  }
  const file = join(dir, 'desktop.png');
  const made = spawnSync('convert', [...draw, file]);
  if (made.status !== 0) throw new Error(`convert: ${made.stderr}`);
  // display sets the background and exits (with 1): the PNG size printed below shows the picture.
  spawnSync('display', ['-window', 'root', file]);
}

// Of the values measured: a mark the page did not set (an older page) leaves no value.
const median = (a: number[]) => {
  const known = a.filter((v) => !Number.isNaN(v)).sort((x, y) => x - y);
  return known.length ? known[Math.floor(known.length / 2)] : NaN;
};

const work = mkdtempSync(join(tmpdir(), 'kinbolt-editor-open-'));
paintDesktop(work);

// The peer: serves the saved PNG and writes what it is sent, synced to the disk as the editor's save is.
let served: Buffer = Buffer.alloc(0);
let writes = 0;
const server = createServer((req, res) => {
  if (req.method === 'POST') {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const fd = openSync(join(work, `sent-${writes++}.png`), 'wx');
      writeSync(fd, Buffer.concat(chunks));
      fsyncSync(fd);
      closeSync(fd);
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
      res.end();
    });
    return;
  }
  res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'image/png', 'Content-Length': served.length });
  res.end(served);
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;

const home = newHome();
mkdirSync(foldersOf(home).config, { recursive: true });
writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'edit' } }));
const sock = join(home, 'control.sock');
const app = await App.start({
  home,
  env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: join(import.meta.dirname, 'pages'), KINBOLT_TEST_PAGE_POLICY: '' },
});
const savedLines = () => app.log().split('\n').filter((l) => l.includes(`edited ${W}x${H} saved to`)).length;
const opens: number[] = [];
const saves: number[] = [];
const peerOpens: number[] = [];
const peerSaves: number[] = [];
const peerEncodedSaves: number[] = [];
// The peer's window takes the editor's size: the picture is scaled into, and composited in, as many pixels.
let editorSize = { width: 1280, height: 800 };
// Where an opening's time goes, from the shortcut: the page's document starts and has arrived, its
// modules are evaluated, its script has run, the pixels are asked for and have arrived, they are a
// picture (in a canvas; a bitmap on older pages), the view is drawn, the core has shown the window,
// and the frame shows the picture.
const STAGES = ['document', 'html in', 'modules', 'script', 'pixels asked', 'pixels in', 'picture', 'drawn', 'shown', 'painted'] as const;
const stages = Object.fromEntries(STAGES.map((k) => [k, [] as number[]])) as Record<(typeof STAGES)[number], number[]>;
try {
  const control = await Control.connect(sock);
  await waitFor(() => app.log().includes(': standing by'), 'the overlays made in advance');
  // A first round warms the caches; the others are timed.
  for (let round = 0; round <= ROUNDS; round++) {
    xdotool('mousemove', '2560', '1440');
    const t0 = Date.now();
    xdotool('key', 'ctrl+shift+7');
    const shown = await waitFor(async () => {
      const w = await control.window(EDITOR);
      return w?.visible ? w : undefined;
    }, 'the editor window', 20_000, 2);
    editorSize = { width: shown.width, height: shown.height };
    // The time of the first frame that shows the capture, polled inside the page: the picture is
    // loaded and the display canvas is placed over the part in view, in a holder that shows.
    const paintedAt = await waitFor(
      () =>
        control
          .eval<number>(
            EDITOR,
            `const view = () => document.getElementById('app')?.__k?.props?.children?.[0]?.props?.ed;
             const shown = () => view().display.part !== null && view().holder?.hidden === false;
             while (!view()?.hasPicture || view().info.width !== ${W} || !shown()) await new Promise((r) => setTimeout(r, 1));
             return await new Promise((r) => requestAnimationFrame(() => r(performance.timeOrigin + performance.now())));`,
          )
          .catch(() => null),
      'the capture painted in the editor',
      20_000,
      2,
    );
    const marks = await control.eval<{
      origin: number;
      html: number;
      modules: number;
      script: number;
      asked: number;
      arrived: number;
      picture: number;
      drawn: number;
      shown: number;
    }>(
      EDITOR,
      `const nav = performance.getEntriesByType('navigation')[0];
       const px = performance.getEntriesByType('resource').find((e) => /editor_(ahead_)?pixels/.test(e.name));
       const mark = (name) => performance.getEntriesByName(name).at(-1)?.startTime;
       return { origin: performance.timeOrigin, html: nav?.responseEnd ?? NaN, modules: mark('editor-modules'), script: nav?.domContentLoadedEventEnd ?? NaN,
                asked: px?.startTime ?? NaN, arrived: px?.responseEnd ?? NaN, picture: mark('editor-picture') ?? mark('editor-bitmap'), drawn: mark('editor-drawn'), shown: mark('editor-shown') };`,
    );
    const before = savedLines();
    const t1 = Date.now();
    await control.eval(EDITOR, `${ED} void ed.save(); return true`);
    await waitFor(() => savedLines() > before, 'the edited picture saved', 20_000, 2);
    const t2 = Date.now();
    await waitFor(async () => (await control.window(EDITOR)) === undefined, 'the editor closed after the save', 20_000);
    if (round > 0) {
      opens.push(paintedAt - t0);
      saves.push(t2 - t1);
      const at = marks.origin - t0;
      stages.document.push(at);
      stages['html in'].push(at + (marks.html ?? NaN));
      stages.modules.push(at + (marks.modules ?? NaN));
      stages.script.push(at + marks.script);
      stages['pixels asked'].push(at + marks.asked);
      stages['pixels in'].push(at + marks.arrived);
      // A mark the page did not set comes back as null (NaN does not survive JSON).
      stages.picture.push(at + (marks.picture ?? NaN));
      stages.drawn.push(at + (marks.drawn ?? NaN));
      stages.shown.push(at + (marks.shown ?? NaN));
      stages.painted.push(paintedAt - t0);
    }
  }
  const pictures = foldersOf(home).pictures;
  const file = readdirSync(pictures).filter((f) => f.endsWith('.png')).sort().at(-1)!;
  served = readFileSync(join(pictures, file));

  for (let round = 0; round <= ROUNDS; round++) {
    const label = `test-open-${round}`;
    const t0 = Date.now();
    await control.open(label, `__test__/open.html?src=${encodeURIComponent(`${base}/picture.png`)}`, editorSize);
    const paintedAt = await waitFor(() => control.eval<number | undefined>(label, 'return window.paintedAt'), 'the picture painted', 20_000, 2);
    const sent = await control.eval<number>(label, `return await window.send('${base}/sink')`);
    const encoded = await control.eval<number>(label, `return await window.encodeAndSend('${base}/sink')`);
    await control.close(label);
    if (round > 0) {
      peerOpens.push(paintedAt - t0);
      peerSaves.push(sent);
      peerEncodedSaves.push(encoded);
    }
  }
  control.end();
} finally {
  // The core's log, with its timestamps, for finding where an opening's time goes.
  if (process.env.KINBOLT_BENCH_LOG) writeFileSync(process.env.KINBOLT_BENCH_LOG, app.log());
  await app.stop();
  server.close();
}

const [ours, peer, ourSave, peerSave, peerEncoded] = [median(opens), median(peerOpens), median(saves), median(peerSaves), median(peerEncodedSaves)];
console.log(
  `editor open and save: a ${W}×${H} capture (Xvfb screen ${W}×${H}), ${ROUNDS} rounds, medians; PNG ${(served.length / 1e6).toFixed(1)} MB; both windows ${editorSize.width}×${editorSize.height}`,
);
console.log(`shortcut → editor painted   ${ours.toFixed(0)} ms   loopback HTTP: page opened → picture painted ${peer.toFixed(0)} ms   ratio ${(ours / peer).toFixed(2)}`);
console.log(`Save → file on disk         ${ourSave.toFixed(0)} ms   loopback HTTP: the same PNG posted and written ${peerSave.toFixed(0)} ms   ratio ${(ourSave / peerSave).toFixed(2)}`);
console.log(`                            loopback HTTP: the canvas encoded (toBlob), posted and written ${peerEncoded.toFixed(0)} ms   ratio ${(ourSave / peerEncoded).toFixed(2)}`);
console.log(`where the opening's time goes (medians, ms after the shortcut): ${STAGES.map((k) => `${k} ${median(stages[k]).toFixed(0)}`).join(', ')}`);
// Save encodes the edited pixels, so it is judged against the peer that encodes its canvas too;
// the peer that posts the PNG it was given back does no encoding.
console.log(
  `goals: within 1.2× (open ${ours / peer <= 1.2 ? 'met' : 'missed'}, save ${ourSave / peerEncoded <= 1.2 ? 'met' : 'missed'}), open under 300 ms (${ours < 300 ? 'met' : 'missed'})` +
    `   load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}`,
);
