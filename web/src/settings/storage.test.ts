import { describe, expect, it } from 'vitest';
import {
  blankDraft,
  buildModel,
  hasUnsavedEdits,
  linkSample,
  normaliseAccount,
  problemCountText,
  problems,
  revert,
  secretStored,
  storageNote,
  storageToSend,
  type StorageConfig,
  type StorageModel,
} from './storage';

const r2: StorageConfig = {
  provider: 'r2',
  account_id: '0123456789abcdef0123456789abcdef',
  bucket: 'shots',
  access_key: 'R2ACCESSKEY1',
  public_base_url: '',
  auto_upload: false,
};
const s3: StorageConfig = { ...r2, provider: 's3', account_id: 'us-east-1', access_key: 'S3ACCESSKEY1' };
const blank: StorageConfig = { ...r2, account_id: '', bucket: '', access_key: '' };

const edit = (m: StorageModel, patch: Partial<StorageModel['drafts']['r2']>, p: 'r2' | 's3' | 'b2' = m.sel as 'r2') => ({
  ...m,
  drafts: { ...m.drafts, [p]: { ...m.drafts[p], ...patch } },
});

describe('building the model', () => {
  it('puts the stored group in use only with its secret, else leaves it as a draft', () => {
    const inUse = buildModel(r2, true, [s3]);
    expect(inUse.inUse).toBe('r2');
    expect(Object.keys(inUse.setup).sort()).toEqual(['r2', 's3']);
    expect(hasUnsavedEdits(inUse)).toBe(false);

    const noSecret = buildModel(r2, false, []);
    expect(noSecret.inUse).toBe('local');
    expect(noSecret.setup.r2).toBeUndefined();
    expect(noSecret.drafts.r2.bucket).toBe('shots');
    expect(storageNote({ ...noSecret, sel: 'r2' })).toBe('Captures stay on this computer until you save.');
  });

  it('keeps a draft typed for a provider that is not set up across a reload', () => {
    const first = edit({ ...buildModel(r2, true, []), sel: 'b2' }, { bucket: 'typed-b2' }, 'b2');
    const reloaded = buildModel(s3, true, [r2], first);
    expect(reloaded.drafts.b2.bucket).toBe('typed-b2');
    expect(reloaded.drafts.r2).toEqual({ ...blankDraft(), account: r2.account_id, bucket: 'shots', accessKey: 'R2ACCESSKEY1' });
  });
});

describe('the rules of the selected draft', () => {
  const fresh = { ...buildModel(blank, false, []), sel: 'r2' as const };

  it('lists missing fields, then shapes, and counts them for the footer', () => {
    expect(problems(fresh).map((p) => p.message)).toEqual([
      'Add your account ID',
      'Add the bucket name',
      'Add your access key ID',
      'Paste the secret key',
    ]);
    expect(problemCountText(problems(fresh))).toBe('Fill in 4 fields to save');
    const shapes = edit(fresh, { account: 'a', bucket: '-x', accessKey: 'short', secret: 's', baseUrl: 'http://x.example' });
    expect(problems(shapes).map((p) => [p.field, p.message])).toEqual([
      ['account', 'That doesn’t look like an account ID'],
      ['bucket', 'Bucket names use lowercase letters, numbers and hyphens'],
      ['access-key', 'That doesn’t look like an access key ID'],
      ['base-url', 'The link address has to start with https://'],
    ]);
    expect(problemCountText(problems(shapes).slice(0, 1))).toBe('Fix 1 field to save');
  });

  it('accepts what the core accepts, and asks for a link only when uploading after every capture', () => {
    const ok = edit(fresh, { account: 'my-account', bucket: 'My_Bucket.v2', accessKey: 'ABCDEFGH', secret: ' k ' });
    expect(problems(ok)).toEqual([]);
    expect(problems(edit(ok, { autoUpload: true })).map((p) => p.message)).toEqual(['Add a link address so there is a link to copy.']);
    expect(problems(edit(ok, { baseUrl: ' HTTPS://files.example.com/?x' })).map((p) => p.message)).toEqual([
      'The link address can’t have a ? or # in it',
    ]);
    const s3Fresh = { ...fresh, sel: 's3' as const };
    expect(problems(s3Fresh)[0].message).toBe('Add the region, like us-east-1');
  });

  it('needs the secret again once the access key of a set-up provider changes', () => {
    const m = buildModel(r2, true, []);
    expect(secretStored(m, 'r2')).toBe(true);
    const changed = edit(m, { accessKey: 'OTHERKEY99' });
    expect(secretStored(changed, 'r2')).toBe(false);
    expect(problems(changed).map((p) => p.message)).toEqual(['Paste the secret key']);
    expect(storageNote(changed)).toBe('Uploads use the saved details until you save. Testing uses what is typed.');
  });
});

describe('what an explicit save sends', () => {
  it('sends the stored group untouched without edits, empty texts and an empty secret for this computer', () => {
    const m = buildModel(r2, true, []);
    expect(storageToSend(m)).toEqual({ storage: r2 });
    const local = { ...m, sel: 'local' as const };
    expect(storageToSend(local)).toEqual({ storage: { ...blank, provider: 'r2' }, secret: '' });
    expect(storageNote(local)).toBe(
      'Uploads still go to Cloudflare R2 until you save. Saving turns uploads off. Cloudflare R2 stays set up for later.',
    );
  });

  it('sends trimmed texts and the secret exactly as typed, or none when it is blank', () => {
    const m = edit({ ...buildModel(r2, true, []), sel: 's3' }, { account: ' us-east-1 ', bucket: 'b-1 ', accessKey: 'KEY12345', secret: ' s p ' }, 's3');
    expect(storageToSend(m)).toEqual({
      storage: { provider: 's3', account_id: 'us-east-1', bucket: 'b-1', access_key: 'KEY12345', public_base_url: '', auto_upload: false },
      secret: ' s p ',
    });
    expect(storageToSend(edit(m, { secret: '   ' }, 's3')).secret).toBeUndefined();
  });

  it('reverts to the saved drafts and the provider in use', () => {
    const m = edit({ ...buildModel(r2, true, []), sel: 'r2' }, { bucket: 'changed' });
    const typed = edit({ ...m, sel: 'b2' }, { bucket: 'b2-typed' }, 'b2');
    const back = revert(typed);
    expect(back.sel).toBe('r2');
    expect(back.drafts.r2.bucket).toBe('shots');
    expect(back.drafts.b2).toEqual(blankDraft());
    expect(hasUnsavedEdits(back)).toBe(false);
  });
});

describe('pasting an endpoint address into the account field', () => {
  it.each([
    ['r2', 'https://0123abcd.r2.cloudflarestorage.com/bucket', '0123abcd'],
    ['s3', 'my-bucket.s3.eu-central-1.amazonaws.com', 'eu-central-1'],
    ['s3', 'https://s3-us-west-2.amazonaws.com:443', 'us-west-2'],
    ['s3', 's3.dualstack.ap-southeast-1.amazonaws.com', 'ap-southeast-1'],
    ['b2', 'https://s3.us-west-004.backblazeb2.com', 'us-west-004'],
    ['b2', 'US-West-004', 'US-West-004'],
    ['r2', 'https://example.com/0123', 'https://example.com/0123'],
  ] as const)('%s: %s', (p, typed, kept) => {
    expect(normaliseAccount(p, typed)).toBe(kept);
  });
});

it('builds the link sample under the link address', () => {
  const at = new Date(2026, 2, 5);
  expect(linkSample(' https://files.example.com/ ', at)).toBe('Links will look like https://files.example.com/2026/03/k7x2q9.png');
  expect(linkSample('  ', at)).toBe('Add a link address to get links to copy.');
});
