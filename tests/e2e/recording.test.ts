// The recording engine on the real display and sound server: an area with a moving window, the
// computer playing 440 Hz into the default output and a microphone hearing 880 Hz, recorded
// with a pause; and a recording whose stop was killed during the microphone mix, which the next
// start places instead of deleting. The microphone is the monitor of an output of its own: the
// environment's sine source hands out its sound two seconds late, in bursts, unlike a real one.
import { ChildProcess, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, BINARY, foldersOf, newHome, waitFor } from './support/app';

const PROBE = join(dirname(BINARY), 'probes', 'record_probe');

interface Probe {
  streams: {
    codec_type: string;
    codec_name: string;
    width?: number;
    height?: number;
    channels?: number;
    start_time: string;
    duration: string;
  }[];
  format: { duration: string };
}

function probeFile(path: string): Probe {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', path], {
    encoding: 'utf8',
  });
  expect(r.status, r.stderr).toBe(0);
  return JSON.parse(r.stdout) as Probe;
}

/** The top-level box types of an MP4 file. */
function boxes(path: string): string[] {
  const b = readFileSync(path);
  const out: string[] = [];
  let at = 0;
  while (at + 8 <= b.length) {
    let size = b.readUInt32BE(at);
    if (size === 1) size = Number(b.readBigUInt64BE(at + 8));
    if (size === 0) size = b.length - at;
    out.push(b.toString('latin1', at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  return out;
}

/** Power of one frequency in mono 48 kHz samples (Goertzel), relative to the signal's power. */
function share(samples: Int16Array, hz: number): number {
  const k = (2 * Math.PI * hz) / 48000;
  const c = 2 * Math.cos(k);
  let s1 = 0;
  let s2 = 0;
  let energy = 0;
  for (const v of samples) {
    const s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += v * v;
  }
  const power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return energy === 0 ? 0 : power / (energy * samples.length);
}

function sound(path: string): Int16Array {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', path, '-map', '0:a', '-ac', '1', '-ar', '48000', '-f', 's16le', '-'], {
    maxBuffer: 64 * 1024 * 1024,
  });
  expect(r.status, r.stderr.toString()).toBe(0);
  const b = r.stdout as Buffer;
  return new Int16Array(b.buffer, b.byteOffset, Math.floor(b.length / 2));
}

const MIC = 'kinbolt_mic.monitor';
const tones: ChildProcess[] = [];
let micModule = '';

function play(hz: number, device?: string): void {
  const wav = join(newHome(), `tone-${hz}.wav`);
  const made = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=120`, wav]);
  expect(made.status).toBe(0);
  tones.push(spawn('paplay', device ? ['-d', device, wav] : [wav], { stdio: 'ignore' }));
}

beforeAll(() => {
  const loaded = spawnSync('pactl', ['load-module', 'module-null-sink', 'sink_name=kinbolt_mic'], { encoding: 'utf8' });
  expect(loaded.status, loaded.stderr).toBe(0);
  micModule = loaded.stdout.trim();
  // The computer's sound into the default output, the voice into the microphone's output.
  play(440);
  play(880, 'kinbolt_mic');
});

afterAll(() => {
  for (const t of tones) t.kill();
  if (micModule) spawnSync('pactl', ['unload-module', micModule]);
});

describe('a recording with a pause', () => {
  it('is saved under its name, with the pause left out, both tones and the index first', () => {
    const folder = join(newHome(), 'captures');
    mkdirSync(folder);
    const final = join(folder, 'Kinbolt 2026-01-02 10.11.12.mp4');
    const run = spawnSync(
      PROBE,
      ['record', final, '101', '121', '641', '481', '2', '2', '2', '--mic', MIC, '--moving-window'],
      { encoding: 'utf8', timeout: 60_000 },
    );
    expect(run.status, run.stderr).toBe(0);
    expect(run.stdout).toContain(`saved ${final}`);
    expect(run.stdout).not.toContain('failure');
    expect(readdirSync(folder)).toEqual(['Kinbolt 2026-01-02 10.11.12.mp4']);

    const info = probeFile(final);
    const kinds = info.streams.map((s) => `${s.codec_type}:${s.codec_name}`);
    expect(kinds).toEqual(['video:h264', 'audio:aac']);
    expect(info.streams[0].width).toBe(640);
    expect(info.streams[0].height).toBe(480);
    expect(info.streams[1].channels).toBe(2);
    // 6 s less the 2 s pause, and the sound ends with the picture: the sound server hands the
    // sound over late, but the pause and the stop are judged by when it was heard.
    const duration = Number(info.format.duration);
    expect(duration).toBeGreaterThan(3.5);
    expect(duration).toBeLessThan(4.7);
    const [picture, heard] = info.streams.map((s) => Number(s.start_time) + Number(s.duration));
    expect(Math.abs(heard - picture)).toBeLessThan(0.25);
    const gap = Number(/resumed after (\d+\.\d\d)s paused/.exec(run.stderr)?.[1]);
    expect(gap).toBeGreaterThanOrEqual(2);
    expect(gap).toBeLessThan(2.3);
    expect(run.stderr).toContain('mixed the microphone into the computer');
    expect(run.stderr).toContain('moved the index to the front of the recording');

    const box = boxes(final);
    expect(box.indexOf('moov')).toBeLessThan(box.indexOf('mdat'));
    const samples = sound(final);
    const a = share(samples, 440);
    const b = share(samples, 880);
    const none = share(samples, 1234);
    expect(a).toBeGreaterThan(100 * none);
    expect(b).toBeGreaterThan(100 * none);

    // The picture moves: the frames are not all the same.
    const hashes = spawnSync('ffmpeg', ['-v', 'error', '-i', final, '-map', '0:v', '-f', 'framemd5', '-'], {
      encoding: 'utf8',
    }).stdout;
    const distinct = new Set(hashes.split('\n').filter((l) => !l.startsWith('#') && l.trim()).map((l) => l.split(',')[5]));
    expect(distinct.size).toBeGreaterThan(20);
  }, 90_000);
});

describe('a stop killed during the microphone mix', () => {
  it('leaves a recording that the next start places under its name', async () => {
    const home = newHome();
    const folder = foldersOf(home).pictures;
    mkdirSync(folder, { recursive: true });
    const final = join(folder, 'Kinbolt 2026-01-02 11.00.00.mp4');
    const proc = spawn(PROBE, ['record', final, '0', '0', '320', '240', '3', '0', '0', '--mic', MIC, '--stall-mix'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    proc.stdout.on('data', (d: Buffer) => (out += d.toString()));
    await waitFor(() => out.includes('mixing'), 'the mix to begin', 30_000);
    proc.kill('SIGKILL');
    await new Promise((r) => proc.once('exit', r));
    expect(readdirSync(folder)).toEqual(['.kinbolt-partial-Kinbolt 2026-01-02 11.00.00.mp4']);

    const app = await App.start({ home });
    try {
      await waitFor(() => existsSync(final), 'the recording placed');
      expect(readdirSync(folder)).toEqual(['Kinbolt 2026-01-02 11.00.00.mp4']);
      const box = boxes(final);
      expect(box.indexOf('moov')).toBeLessThan(box.indexOf('mdat'));
      const kinds = probeFile(final).streams.map((s) => s.codec_type);
      expect(kinds).toEqual(['video', 'audio', 'audio']);
      expect(app.log()).toContain(`placed a recording whose saving was cut short: ${final}`);
    } finally {
      await app.kill();
    }
  }, 90_000);
});
