// The Storage pane's model: which provider is in use, what each provider's draft holds, the rules a
// draft must keep, and the storage group and secret an explicit save sends. Pure functions only.

export type Provider = 'r2' | 's3' | 'b2';
export type Card = 'local' | Provider;
export const PROVIDERS: readonly Provider[] = ['r2', 's3', 'b2'];

/** The core's storage group (StorageConfig). */
export interface StorageConfig {
  provider: Provider;
  account_id: string;
  bucket: string;
  access_key: string;
  public_base_url: string;
  auto_upload: boolean;
}

export interface Draft {
  account: string;
  bucket: string;
  accessKey: string;
  secret: string;
  baseUrl: string;
  autoUpload: boolean;
}

export interface StorageModel {
  inUse: Card;
  setup: Partial<Record<Provider, StorageConfig>>;
  sel: Card;
  drafts: Record<Provider, Draft>;
  saved: StorageConfig;
}

export const PROVIDER_NAMES: Readonly<Record<Provider, string>> = {
  r2: 'Cloudflare R2',
  s3: 'Amazon S3',
  b2: 'Backblaze B2',
};

/** This computer, as the pane's texts name it. */
export const COMPUTER = 'computer';

export const ACCOUNT_FIELD: Readonly<Record<Provider, { label: string; placeholder: string; example?: string }>> = {
  r2: { label: 'Account ID', placeholder: '32 letters and numbers' },
  s3: { label: 'Region', placeholder: 'us-east-1', example: 'us-east-1' },
  b2: { label: 'Region', placeholder: 'us-west-004', example: 'us-west-004' },
};

// The providers' S3 endpoint domains, the same as the upload code's.
const DOMAINS: Readonly<Record<Provider, string>> = {
  r2: 'cloudflarestorage.com',
  s3: 'amazonaws.com',
  b2: 'backblazeb2.com',
};

export function blankDraft(): Draft {
  return { account: '', bucket: '', accessKey: '', secret: '', baseUrl: '', autoUpload: false };
}

export function draftOf(g: StorageConfig): Draft {
  return {
    account: g.account_id,
    bucket: g.bucket,
    accessKey: g.access_key,
    secret: '',
    baseUrl: g.public_base_url,
    autoUpload: g.auto_upload,
  };
}

const t = (s: string | undefined) => (s ?? '').trim();

export function isComplete(g: StorageConfig): boolean {
  return t(g.account_id) !== '' && t(g.bucket) !== '' && t(g.access_key) !== '';
}

export function isBlank(g: StorageConfig): boolean {
  return t(g.account_id) === '' && t(g.bucket) === '' && t(g.access_key) === '' && t(g.public_base_url) === '' && !g.auto_upload;
}

/** The model of a freshly loaded settings view; `previous` keeps drafts typed for providers not set up. */
export function buildModel(
  stored: StorageConfig,
  hasSecret: boolean,
  remembered: readonly StorageConfig[] | undefined,
  previous?: StorageModel,
): StorageModel {
  const inUse = isComplete(stored) && hasSecret;
  const setup: Partial<Record<Provider, StorageConfig>> = {};
  if (inUse) setup[stored.provider] = stored;
  for (const g of remembered ?? []) {
    if (isComplete(g) && !setup[g.provider]) setup[g.provider] = g;
  }
  const drafts = {} as Record<Provider, Draft>;
  for (const p of PROVIDERS) {
    const group = setup[p];
    if (group) drafts[p] = draftOf(group);
    else if (!inUse && stored.provider === p && !isBlank(stored)) drafts[p] = draftOf(stored);
    else if (previous && !previous.setup[p]) drafts[p] = previous.drafts[p];
    else drafts[p] = blankDraft();
  }
  const card: Card = inUse ? stored.provider : 'local';
  return { inUse: card, setup, sel: card, drafts, saved: stored };
}

/** A secret is stored for the provider: it is set up and the draft's access key is the stored one. */
export function secretStored(m: StorageModel, p: Provider): boolean {
  const g = m.setup[p];
  return !!g && t(m.drafts[p].accessKey) === g.access_key;
}

export function draftChanged(m: StorageModel, p: Provider): boolean {
  const d = m.drafts[p];
  const g = m.setup[p];
  if (g) {
    return (
      t(d.account) !== t(g.account_id) ||
      t(d.bucket) !== t(g.bucket) ||
      t(d.accessKey) !== t(g.access_key) ||
      t(d.baseUrl) !== t(g.public_base_url) ||
      d.autoUpload !== g.auto_upload ||
      t(d.secret) !== ''
    );
  }
  return [d.account, d.bucket, d.accessKey, d.secret, d.baseUrl].some((v) => t(v) !== '');
}

export function hasUnsavedEdits(m: StorageModel): boolean {
  return m.sel !== m.inUse || (m.sel !== 'local' && draftChanged(m, m.sel));
}

export type FieldId = 'account' | 'bucket' | 'access-key' | 'secret' | 'base-url';

export interface Problem {
  field: FieldId;
  message: string;
  kind: 'missing' | 'shape';
}

/** A usable link address: an absolute https address with a host and nothing after the path. */
export function usableLink(text: string): boolean {
  const v = text.trim();
  if (v.includes('?') || v.includes('#')) return false;
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '' && url.search === '' && url.hash === '';
}

/** The broken rules of the selected draft, in field order; none for "local". */
export function problems(m: StorageModel): Problem[] {
  if (m.sel === 'local') return [];
  const p = m.sel;
  const d = m.drafts[p];
  const out: Problem[] = [];
  const example = ACCOUNT_FIELD[p].example;
  const account = t(d.account);
  if (account === '') {
    out.push({ field: 'account', kind: 'missing', message: p === 'r2' ? 'Add your account ID' : `Add the region, like ${example}` });
  } else if (!/^[A-Za-z0-9-]{2,64}$/.test(account)) {
    out.push({
      field: 'account',
      kind: 'shape',
      message: p === 'r2' ? 'That doesn’t look like an account ID' : `Use just the region, like ${example}`,
    });
  }
  const bucket = t(d.bucket);
  if (bucket === '') out.push({ field: 'bucket', kind: 'missing', message: 'Add the bucket name' });
  else if (!/^[A-Za-z0-9_][A-Za-z0-9._-]{2,62}$/.test(bucket)) {
    out.push({ field: 'bucket', kind: 'shape', message: 'Bucket names use lowercase letters, numbers and hyphens' });
  }
  const key = t(d.accessKey);
  if (key === '') out.push({ field: 'access-key', kind: 'missing', message: 'Add your access key ID' });
  else if (!/^[A-Za-z0-9]{8,128}$/.test(key)) {
    out.push({ field: 'access-key', kind: 'shape', message: 'That doesn’t look like an access key ID' });
  }
  if (t(d.secret) === '' && !secretStored(m, p)) {
    out.push({ field: 'secret', kind: 'missing', message: 'Paste the secret key' });
  }
  const link = t(d.baseUrl);
  if (link === '') {
    if (d.autoUpload) out.push({ field: 'base-url', kind: 'missing', message: 'Add a link address so there is a link to copy.' });
  } else if (!usableLink(link)) {
    out.push({
      field: 'base-url',
      kind: 'shape',
      message: /^\s*https:\/\//i.test(d.baseUrl) ? 'The link address can’t have a ? or # in it' : 'The link address has to start with https://',
    });
  }
  return out;
}

/** The footer's count text while field errors show: "Fill in 2 fields to save". */
export function problemCountText(list: readonly Problem[]): string {
  const verb = list.some((p) => p.kind === 'shape') ? 'Fix' : 'Fill in';
  return `${verb} ${list.length} ${list.length === 1 ? 'field' : 'fields'} to save`;
}

/**
 * A value typed or pasted into the account field: a provider's full endpoint address becomes the
 * account id or region it holds; anything else stays exactly as typed.
 */
export function normaliseAccount(p: Provider, value: string): string {
  let host = value.trim().toLowerCase().replace(/^[a-z][a-z0-9+.-]*:\/\//, '');
  host = host.split(/[/?#]/)[0].replace(/:443$/, '');
  const domain = DOMAINS[p].replace(/\./g, '\\.');
  const region = '([a-z]{2}(?:-[a-z]+)+-[0-9]+)';
  let m: RegExpMatchArray | null = null;
  if (p === 'r2') m = host.match(new RegExp(`^([a-z0-9]{2,64})\\.r2\\.${domain}$`));
  else if (p === 's3') m = host.match(new RegExp(`^(?:[a-z0-9.-]*\\.)?s3[.-](?:dualstack\\.)?${region}\\.${domain}$`));
  else m = host.match(new RegExp(`^(?:[a-z0-9.-]*\\.)?s3\\.${region}\\.${domain}$`));
  return m ? m[1] : value;
}

/** The group built from the selected draft, as a save or a test sends it. */
export function groupOfDraft(p: Provider, d: Draft): StorageConfig {
  return {
    provider: p,
    account_id: d.account.trim(),
    bucket: d.bucket.trim(),
    access_key: d.accessKey.trim(),
    public_base_url: d.baseUrl.trim(),
    auto_upload: d.autoUpload,
  };
}

/** The typed secret exactly as typed, when it is not blank. */
export function typedSecret(d: Draft): string | undefined {
  return d.secret.trim() === '' ? undefined : d.secret;
}

/** What an explicit save sends for storage: the group and, when one is to go, the secret. */
export function storageToSend(m: StorageModel): { storage: StorageConfig; secret?: string } {
  if (!hasUnsavedEdits(m)) return { storage: m.saved };
  if (m.sel === 'local') {
    return {
      storage: { provider: m.saved.provider, account_id: '', bucket: '', access_key: '', public_base_url: '', auto_upload: false },
      secret: '',
    };
  }
  const d = m.drafts[m.sel];
  const secret = typedSecret(d);
  return secret === undefined ? { storage: groupOfDraft(m.sel, d) } : { storage: groupOfDraft(m.sel, d), secret };
}

/** The note under the status line, when one applies. */
export function storageNote(m: StorageModel): string | undefined {
  if (m.sel !== m.inUse && m.inUse === 'local') return `Captures stay on this ${COMPUTER} until you save.`;
  if (m.inUse !== 'local') {
    const name = PROVIDER_NAMES[m.inUse];
    if (m.sel === 'local') {
      return `Uploads still go to ${name} until you save. Saving turns uploads off. ${name} stays set up for later.`;
    }
    if (m.sel !== m.inUse) return `Uploads still go to ${name} until you save.`;
    if (draftChanged(m, m.inUse)) return 'Uploads use the saved details until you save. Testing uses what is typed.';
  }
  return undefined;
}

/** Revert: the set-up providers get their saved drafts back, the selected one without a group a blank one. */
export function revert(m: StorageModel): StorageModel {
  const drafts = { ...m.drafts };
  for (const p of PROVIDERS) {
    const g = m.setup[p];
    if (g) drafts[p] = draftOf(g);
    else if (p === m.sel) drafts[p] = blankDraft();
  }
  return { ...m, drafts, sel: m.inUse };
}

export function linkSample(baseUrl: string, now: Date = new Date()): string {
  const base = baseUrl.trim().replace(/\/+$/, '');
  if (base === '') return 'Add a link address to get links to copy.';
  const month = String(now.getMonth() + 1).padStart(2, '0');
  return `Links will look like ${base}/${now.getFullYear()}/${month}/k7x2q9.png`;
}
