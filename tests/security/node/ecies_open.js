// Opens an ECIES envelope with Node's crypto only and prints the plain text
// as hex. Usage: node ecies_open.js <recipient private key PEM> <envelope file>
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const recipient = crypto.createPrivateKey(fs.readFileSync(process.argv[2]));
const envelope = fs.readFileSync(process.argv[3]);

const version = envelope.readUInt16BE(0);
const keyId = envelope.subarray(2, 5);
const senderLength = envelope.readUInt16BE(5);
const senderDER = envelope.subarray(7, 7 + senderLength);
const mac = envelope.subarray(7 + senderLength, 23 + senderLength);
const cipherText = envelope.subarray(23 + senderLength);
if (version !== 1) throw new Error('version ' + version);

// The key identifier: SHA-256 over the base64 text of the recipient's SubjectPublicKeyInfo.
const recipientSPKI = crypto.createPublicKey(recipient).export({ type: 'spki', format: 'der' });
const expectedId = crypto.createHash('sha256').update(recipientSPKI.toString('base64')).digest().subarray(0, 3);
if (!expectedId.equals(keyId)) throw new Error('key identifier');

const sender = crypto.createPublicKey({ key: senderDER, format: 'der', type: 'spki' });
const z = crypto.diffieHellman({ privateKey: recipient, publicKey: sender });
const inner = crypto.createHash('sha256').update(Buffer.concat([Buffer.alloc(32), z])).digest();
const k = crypto.createHash('sha256').update(inner).digest();
const expectedMac = crypto.createHmac('sha256', k.subarray(16, 32))
  .update(Buffer.concat([cipherText, Buffer.from('mac')])).digest().subarray(0, 16);
if (!crypto.timingSafeEqual(expectedMac, mac)) throw new Error('MAC');

const decipher = crypto.createDecipheriv('aes-128-ctr', k.subarray(0, 16), Buffer.alloc(16));
process.stdout.write(Buffer.concat([decipher.update(cipherText), decipher.final()]).toString('hex'));
