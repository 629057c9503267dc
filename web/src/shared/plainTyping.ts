// Text fields without automatic capitals, corrections, completion or spell checking: the pages'
// fields hold addresses, keys, paths and search words, not prose.

export function makePlainField(el: Element): boolean {
  const tag = el.tagName.toUpperCase();
  if (tag !== 'INPUT' && tag !== 'TEXTAREA') return false;
  el.setAttribute('autocapitalize', 'off');
  el.setAttribute('autocorrect', 'off');
  el.setAttribute('autocomplete', 'off');
  (el as HTMLInputElement).spellcheck = false;
  return true;
}

function applyWithin(el: Element): void {
  makePlainField(el);
  for (const field of el.querySelectorAll('input, textarea')) makePlainField(field);
}

/** Makes every input and text area plain, now and whenever one is added. */
export function installPlainTyping(doc: Document = document): void {
  const root = doc.documentElement;
  applyWithin(root);
  new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes) if (node.nodeType === Node.ELEMENT_NODE) applyWithin(node as Element);
  }).observe(root, { childList: true, subtree: true });
}
