// The access tokens of well-known services, by the prefix formats the services publish. Each is
// found only as a whole word: not next to a letter, digit, underscore or hyphen.

export interface TokenFormat {
  service: string;
  /** The token's pattern without the whole-word guards. */
  pattern: string;
}

const AWS_ID_PREFIXES = ['ABIA', 'ACCA', 'AGPA', 'AIDA', 'AIPA', 'AKIA', 'ANPA', 'ANVA', 'AROA', 'ASIA'];
const SLACK_PREFIXES = ['xoxb', 'xoxp', 'xoxa', 'xoxr', 'xoxs', 'xoxe', 'xapp'];

export const TOKEN_FORMATS: readonly TokenFormat[] = [
  { service: 'AWS access key id', pattern: `(?:${AWS_ID_PREFIXES.join('|')})[A-Z0-9]{16}` },
  { service: 'GitHub personal access token', pattern: 'ghp_[A-Za-z0-9]{30,}' },
  { service: 'GitHub OAuth access token', pattern: 'gho_[A-Za-z0-9]{30,}' },
  { service: 'GitHub user-to-server token', pattern: 'ghu_[A-Za-z0-9]{30,}' },
  { service: 'GitHub server-to-server token', pattern: 'ghs_[A-Za-z0-9]{30,}' },
  { service: 'GitHub refresh token', pattern: 'ghr_[A-Za-z0-9]{30,}' },
  { service: 'GitHub fine-grained personal access token', pattern: 'github_pat_[A-Za-z0-9_]{30,}' },
  { service: 'GitLab personal access token', pattern: 'glpat-[A-Za-z0-9_-]{20,}' },
  { service: 'Slack token', pattern: `(?:${SLACK_PREFIXES.join('|')})-[A-Za-z0-9-]{10,}` },
  { service: 'Stripe secret, publishable or restricted key', pattern: '[spr]k_(?:live|test)_[A-Za-z0-9]{16,}' },
  { service: 'Stripe webhook signing secret', pattern: 'whsec_[A-Za-z0-9]{24,}' },
  { service: 'Google API key', pattern: 'AIza[A-Za-z0-9_-]{30,}' },
  { service: 'Google OAuth access token', pattern: 'ya29\\.[A-Za-z0-9_-]{20,}' },
  { service: 'Google OAuth client secret', pattern: 'GOCSPX-[A-Za-z0-9_-]{20,}' },
  { service: 'OpenAI-style secret key', pattern: 'sk-(?=[A-Za-z0-9_-]*\\d)(?=[A-Za-z0-9_-]*[A-Za-z])[A-Za-z0-9_-]{20,}' },
  { service: 'npm access token', pattern: 'npm_[A-Za-z0-9]{30,}' },
  { service: 'SendGrid API key', pattern: 'SG\\.[A-Za-z0-9_-]{16,}\\.[A-Za-z0-9_-]{16,}' },
  { service: 'JSON Web Token', pattern: 'eyJ[A-Za-z0-9_-]{8,}\\.eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}' },
];

/** One pattern for every format, whole words only, every match from left to right. */
export const tokenPattern = (): RegExp =>
  new RegExp(`(?<![A-Za-z0-9_-])(?:${TOKEN_FORMATS.map((f) => f.pattern).join('|')})(?![A-Za-z0-9_-])`, 'g');
