// Verifies an HS256 compact JWT with Node's crypto only and prints its header
// and claims as one JSON line. Usage: node jwt_verify.js <token file> <secret file>
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const token = fs.readFileSync(process.argv[2], 'utf8');
const secret = fs.readFileSync(process.argv[3]);
const segments = token.split('.');
if (segments.length !== 3) throw new Error('segments');
const signature = crypto.createHmac('sha256', secret).update(segments[0] + '.' + segments[1]).digest();
if (!crypto.timingSafeEqual(signature, Buffer.from(segments[2], 'base64url'))) throw new Error('signature');
const header = JSON.parse(Buffer.from(segments[0], 'base64url').toString('utf8'));
const claims = JSON.parse(Buffer.from(segments[1], 'base64url').toString('utf8'));
process.stdout.write(JSON.stringify({ header, claims }));
