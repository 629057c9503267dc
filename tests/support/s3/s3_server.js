// The S3 test server: s3rver over TLS with our test credentials and bucket, path-style only.
// Usage: node s3_server.js --cert F --key F --dir D --domain kinbolt.test --access-key K --secret S
//        --bucket B --port-file F
'use strict';
const fs = require('fs');
const { parseArgs } = require('util');
const S3rver = require('@20minutes/s3rver');
const AWSAccount = require('@20minutes/s3rver/lib/models/account');
const FilesystemStore = require('@20minutes/s3rver/lib/stores/filesystem');

// Tests run side by side against this one server and share key prefixes. After a delete s3rver
// removes the key's emptied directories, which races with a put or a delete beside it under the
// same prefix and answers 500. Keep the directories: an empty one is never listed as an object.
FilesystemStore.prototype.deleteObject = async function deleteObject(bucket, key) {
  await Promise.all(['object', 'object.md5', 'metadata.json'].map((resource) =>
    fs.promises.unlink(this.getResourcePath(bucket, key, resource)).catch((err) => {
      if (err.code !== 'ENOENT') throw err;
    })));
};

const { values: o } = parseArgs({
  options: {
    cert: { type: 'string' }, key: { type: 'string' }, dir: { type: 'string' }, domain: { type: 'string' },
    'access-key': { type: 'string' }, secret: { type: 'string' }, bucket: { type: 'string', multiple: true },
    'port-file': { type: 'string' }, port: { type: 'string', default: '0' },
  },
});

AWSAccount.DUMMY_ACCOUNT.createKeyPair(o['access-key'], o.secret);
const server = new S3rver({
  address: '127.0.0.1',
  port: Number(o.port),
  key: fs.readFileSync(o.key),
  cert: fs.readFileSync(o.cert),
  silent: true,
  directory: o.dir,
  serviceEndpoint: o.domain,
  vhostBuckets: false,
  configureBuckets: o.bucket.map((name) => ({ name })),
});
server.run().then((address) => {
  fs.writeFileSync(o['port-file'] + '.tmp', String(address.port));
  fs.renameSync(o['port-file'] + '.tmp', o['port-file']);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
