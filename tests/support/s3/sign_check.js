// Signs requests with the aws4 package, as an independent check of our own signing.
// Input: a JSON array of {method, bucket, key, host, region, content_type, query: [[name, value]],
// body_hex, access_key, secret, amz_date}; output: a JSON array of Authorization values.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const aws4 = require('aws4');

const requests = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = requests.map((r) => {
  const path = '/' + encodeURIComponent(r.bucket) + '/' + r.key.split('/').map(encodeURIComponent).join('/');
  const query = r.query.map(([n, v]) => encodeURIComponent(n) + '=' + encodeURIComponent(v)).join('&');
  const body = Buffer.from(r.body_hex, 'hex');
  const signed = aws4.sign({
    method: r.method, host: r.host, path: query ? path + '?' + query : path, service: 's3', region: r.region,
    headers: {
      'Content-Type': r.content_type,
      'X-Amz-Content-Sha256': crypto.createHash('sha256').update(body).digest('hex'),
      'X-Amz-Date': r.amz_date,
    },
  }, { accessKeyId: r.access_key, secretAccessKey: r.secret });
  return signed.headers.Authorization;
});
process.stdout.write(JSON.stringify(out));
