// Text rules of the editor page: shortening in the middle and a path's file name.

export function middleShorten(text: string, n: number): string {
  const chars = [...text];
  if (chars.length <= n) return text;
  const t = Math.min(10, Math.floor((n - 1) / 2));
  const head = chars.slice(0, n - 1 - t).join('').trimEnd();
  const tail = t > 0 ? chars.slice(chars.length - t).join('').trimStart() : '';
  return `${head}…${tail}`;
}

export function fileNameOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? path : name;
}
