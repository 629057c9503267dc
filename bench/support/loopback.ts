// Pieces the transfer benches share: the bytes the core's test_bytes answers, and a loopback
// peer's sink that counts a posted body and answers its length.
import type { IncomingMessage, ServerResponse } from 'node:http';

// The same pattern as the core's test_bytes: byte i is (i * 31) mod 256.
export function pattern(size: number): Buffer {
  const p = Buffer.alloc(size);
  for (let i = 0; i < size; i++) p[i] = (i * 31) & 0xff;
  return p;
}

// Reads the whole body and answers its length in bytes as JSON.
export function countBody(req: IncomingMessage, res: ServerResponse, headers: Record<string, string>): void {
  let n = 0;
  req.on('data', (chunk: Buffer) => (n += chunk.length));
  req.on('end', () => {
    const text = JSON.stringify(n);
    res.writeHead(200, { ...headers, 'Content-Type': 'application/json', 'Content-Length': text.length });
    res.end(text);
  });
}
