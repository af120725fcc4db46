// Decrypts a compact JWE (RSA-OAEP with SHA-1, A128GCM) with Node's crypto
// only and prints its protected header and plain text as one JSON line.
// Usage: node jwe_decrypt.js <token file> <RSA private key PEM>
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const token = fs.readFileSync(process.argv[2], 'utf8');
const key = crypto.createPrivateKey(fs.readFileSync(process.argv[3]));
const segments = token.split('.');
if (segments.length !== 5) throw new Error('segments');
const [header, encryptedKey, iv, cipherText, tag] = segments.map((s) => Buffer.from(s, 'base64url'));
const contentKey = crypto.privateDecrypt(
  { key, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha1' }, encryptedKey);
const decipher = crypto.createDecipheriv('aes-128-gcm', contentKey, iv);
decipher.setAAD(Buffer.from(segments[0], 'ascii'));
decipher.setAuthTag(tag);
const plain = Buffer.concat([decipher.update(cipherText), decipher.final()]).toString('utf8');
process.stdout.write(JSON.stringify({
  header: JSON.parse(header.toString('utf8')),
  plainText: plain,
  sizes: [encryptedKey.length, iv.length, cipherText.length, tag.length, contentKey.length],
}));
