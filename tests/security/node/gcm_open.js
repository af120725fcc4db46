// Opens AES-128-GCM with Node's crypto only and prints the plain text as hex.
// Usage: node gcm_open.js <key hex> <iv hex> <aad hex> <tag hex> <cipher text file>
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const [keyHex, ivHex, aadHex, tagHex, file] = process.argv.slice(2);
const decipher = crypto.createDecipheriv('aes-128-gcm', Buffer.from(keyHex, 'hex'), Buffer.from(ivHex, 'hex'));
decipher.setAAD(Buffer.from(aadHex, 'hex'));
decipher.setAuthTag(Buffer.from(tagHex, 'hex'));
const plain = Buffer.concat([decipher.update(fs.readFileSync(file)), decipher.final()]);
process.stdout.write(plain.toString('hex'));
