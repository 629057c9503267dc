import { describe, expect, it } from 'vitest';
import { findCards, findEmails, findIbans, findIps, findKeys, findPhones, findSpans, PHONE_SCAN_LIMIT, type Span } from './detectors';
import { TOKEN_FORMATS } from './tokens';

/** The texts a detector's spans cover. */
const covered = (find: (t: string) => Span[], text: string) => find(text).map((s) => text.slice(s.start, s.end));

const FINDERS = { email: findEmails, phone: findPhones, card: findCards, iban: findIbans, ip: findIps, key: findKeys };

describe('each detector', () => {
  it.each([
    // [detector, row text, the texts it covers]
    ['email', 'write to anna.berg@example.org today', ['anna.berg@example.org']],
    ['email', 'anna @ example . org', ['anna @ example . org']],
    ['email', 'anna@example.Org', []],
    ['email', 'not an @ sign alone', []],
    ['phone', 'Due 2024-03-15 and 15/03/2024', []],
    ['phone', 'Call 555 123 4567', ['555 123 4567']],
    ['phone', 'ref 12345678', []],
    ['phone', 'Tel: 12345678', ['12345678']],
    ['phone', 'Tel: $12345678', []],
    ['phone', '+44 20 7946 0958', ['+44 20 7946 0958']],
    ['phone', 'v 555.123.4567 and 55.512.34567', ['555.123.4567']],
    ['phone', '(555) 123-4567', ['(555) 123-4567']],
    ['phone', 'digits 1 2 3 4 5 6 7 8', []],
    ['card', 'card 4111 1111 1111 1111 ok', ['4111 1111 1111 1111']],
    ['card', '4111 1111 1111 1112', ['4111 1111 1111 1112']],
    ['card', '4111111111111112', []],
    ['card', '4111111111111111', ['4111111111111111']],
    ['card', '1234 5678 9012 3456', []],
    ['card', '4111-1111 1111-1111', []],
    ['card', '3782 822463 10005', ['3782 822463 10005']],
    ['iban', 'IBAN GB82 WEST 1234 5698 7654 32', ['GB82 WEST 1234 5698 7654 32']],
    ['iban', 'BE68 5390 0754 7034 2024', ['BE68 5390 0754 7034']],
    ['iban', 'GB82WEST12345698765432', ['GB82WEST12345698765432']],
    ['iban', 'GB83 WEST 1234 5698 7654 32', []],
    ['ip', 'host 192.168.0.1:8080 up', ['192.168.0.1:8080']],
    ['ip', 'net 10.0.0.0/8', ['10.0.0.0/8']],
    ['ip', 'v 1.2.3.4.5 and 256.1.1.1', []],
    ['ip', 'at 10:30 and 10:30:15', []],
    ['ip', 'addr 2001:db8::8a2e:370:7334 ok', ['2001:db8::8a2e:370:7334']],
    ['ip', 'addr 2001: db8::1', ['2001: db8::1']],
    ['ip', 'addr 2001 : db8::1', ['db8::1']],
    ['ip', '2001:db8:85a3:0:0:8a2e:370 7334', ['2001:db8:85a3:0:0:8a2e:370 7334']],
    ['ip', 'fe80::1ff:fe23:4567 890a', ['fe80::1ff:fe23:4567']],
    ['ip', 'cafe::beef', []],
    ['key', 'password=hunter22', ['hunter22']],
    ['key', 'DB_PASSWORD: "s3cr3t!x"', ['s3cr3t!x']],
    ['key', 'password: ********', []],
    ['key', 'Password ••••••••', []],
    ['key', 'api key = abcd1234', ['abcd1234']],
    ['key', 'Authorization: Bearer abc.def-123_XYZ==', ['abc.def-123_XYZ==']],
    ['key', 'https://x.io/a?X-Amz-Signature=0a1b2c3d4e&b=1', ['?X-Amz-Signature=0a1b2c3d4e']],
    ['key', 'https://x.io/a?page=123456', []],
  ])('%s: %s', (kind, text, want) => {
    expect(covered(FINDERS[kind as keyof typeof FINDERS], text as string)).toEqual(want);
  });
});

describe('merging the detectors', () => {
  it.each([
    // An address a recognizer split around its @ and dots is one email.
    ['mail anna @ example . org now', [['email', 'anna @ example . org']]],
    // Card digits inside a keyword value: one key span.
    ['token: 4111111111111111abcd', [['key', '4111111111111111abcd']]],
    // A card and a phone in one row stay apart, by start.
    ['Call 555 123 4567 or pay 4111 1111 1111 1111', [['phone', '555 123 4567'], ['card', '4111 1111 1111 1111']]],
    // Overlapping card and phone: the card grows over the phone's part.
    ['4111 1111 1111 1111', [['card', '4111 1111 1111 1111']]],
  ])('%j', (text, want) => {
    expect(findSpans(text).map((s) => [s.kind, text.slice(s.start, s.end)])).toEqual(want);
  });
});

describe('access tokens', () => {
  // One true token and one near miss for every format of the table.
  const EXAMPLES: Record<string, [string, string]> = {
    'AWS access key id': ['AKIAIOSFODNN7EXAMPLE', 'AKIAIOSFODNN7EXAMPL'],
    'GitHub personal access token': ['ghp_' + 'a1B2'.repeat(9), 'ghp_' + 'a1B2'.repeat(7)],
    'GitHub OAuth access token': ['gho_' + 'a1B2'.repeat(9), 'gho-' + 'a1B2'.repeat(9)],
    'GitHub user-to-server token': ['ghu_' + 'a1B2'.repeat(9), 'ghu_' + 'a1B2'.repeat(7)],
    'GitHub server-to-server token': ['ghs_' + 'a1B2'.repeat(9), 'ghs_' + 'a1B2'.repeat(7)],
    'GitHub refresh token': ['ghr_' + 'a1B2'.repeat(9), 'ghr_' + 'a1B2'.repeat(7)],
    'GitHub fine-grained personal access token': ['github_pat_11AB_' + 'x9'.repeat(20), 'github_pat_' + 'x9'.repeat(10)],
    'GitLab personal access token': ['glpat-' + 'Ab1-'.repeat(5), 'glpat-' + 'Ab1-'.repeat(3)],
    'Slack token': ['xoxb-1234-5678-abcdEFGH', 'xoxz-1234-5678-abcdEFGH'],
    'Stripe secret, publishable or restricted key': ['sk_live_' + 'a1'.repeat(10), 'sk_prod_' + 'a1'.repeat(10)],
    'Stripe webhook signing secret': ['whsec_' + 'a1'.repeat(13), 'whsec_' + 'a1'.repeat(10)],
    'Google API key': ['AIzaSy' + 'A1b-'.repeat(8), 'AIzaSy' + 'A1b-'.repeat(5)],
    'Google OAuth access token': ['ya29.' + 'a0Ab_'.repeat(5), 'ya29.' + 'a0Ab_'.repeat(3)],
    'Google OAuth client secret': ['GOCSPX-' + 'a1B2_'.repeat(5), 'GOCSPX-' + 'a1B2'.repeat(3)],
    'OpenAI-style secret key': ['sk-proj-' + 'a1B2'.repeat(6), 'sk-' + 'abcdefgh'.repeat(4)],
    'npm access token': ['npm_' + 'a1B2'.repeat(9), 'npm_' + 'a1B2'.repeat(7)],
    'SendGrid API key': ['SG.' + 'a1B2'.repeat(5) + '.' + 'c3D4'.repeat(5), 'SG.' + 'a1B2'.repeat(5)],
    'JSON Web Token': ['eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4fw', 'eyJhbGciOiJIUzI1.abJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4fw'],
  };

  it('has an example for every format', () => {
    expect(Object.keys(EXAMPLES).sort()).toEqual(TOKEN_FORMATS.map((f) => f.service).sort());
  });

  it.each(TOKEN_FORMATS.map((f) => [f.service, ...EXAMPLES[f.service]]))('%s', (_, token, miss) => {
    expect(covered(findKeys, `key ${token} here`)).toEqual([token]);
    expect(covered(findKeys, `key ${miss} here`)).toEqual([]);
    // Only whole words: a token glued to other characters is not one.
    expect(covered(findKeys, `x${token}`)).toEqual([]);
  });
});

describe('a 10,000-character row', () => {
  // Rows built to make a careless pattern backtrack; each detector must get through them.
  const rows = {
    digits: '1 '.repeat(5000),
    grouped: '12 '.repeat(3333) + '1',
    dotted: '1.'.repeat(5000),
    letters: 'a_'.repeat(5000),
    emailish: 'a.'.repeat(4995) + '@b.c.d',
    hex: '1a:'.repeat(3333) + 'x',
    plain: 'x'.repeat(10000),
  };

  it.each(Object.entries(rows))('%s', (_, row) => {
    expect(row.length).toBeGreaterThanOrEqual(9990);
    for (const find of [findEmails, findPhones, findCards, findIbans, findIps, findKeys]) find(row);
    expect(findSpans(row).every((s) => s.end <= row.length)).toBe(true);
  }, 5000);

  it('still finds what is early in it, and reads phone numbers only so far', () => {
    const row = 'Call 555 123 4567 ' + 'x'.repeat(10000) + ' Call 555 123 4568';
    expect(covered(findPhones, row)).toEqual(['555 123 4567']);
    expect(PHONE_SCAN_LIMIT).toBeLessThan(row.length);
  });
});
