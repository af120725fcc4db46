#!/usr/bin/env node
// A local stand-in for the card platform, for the card SDK's tests and demo,
// on Node's built-in modules only. It serves over HTTPS:
//
//   POST /vantor-sdk-auth/1.0/resource   registers a device P-256 key (a
//        resource) for the tenant and answers its identity ("resourceJid"),
//        lifetime ("validTill", ms since 1970), the service's key-agreement
//        key ("dhPublicKey", base64 SubjectPublicKeyInfo DER) and
//        "resourcePublicKeyCertEncoded" (the device key as PEM text).
//   POST /vantor-sdk-auth/1.0/session    opens a session for a resource. The
//        "authData" must be base64 of 0x01, the first 8 bytes of
//        HMAC-SHA256(ECDH secret of the resource's keys, T), then T, where
//        T = "<resourceJid>:<nonce>" and the nonce exceeds every nonce the
//        resource used before. Answers "userSessionJid", "id", "authToken"
//        and "validTill".
//   GET  /api/v1/ifis/<ifi>/cards/<cardID>  with "Authorization: Bearer
//        <authToken>" and "X-Orvo-JWS": a compact ES256 JWS whose header is
//        {"alg":"ES256"} and whose claims are exactly
//        {"cardID":…,"exp":…,"clientPublicKey":…} (that order, no blanks),
//        signed with the device key registered as the token's resource. The
//        answer's "sensitiveView.value" holds the card's secret values as
//        JSON text encrypted for "clientPublicKey": ECDH with a fresh server
//        key ("serverPublicKey"), AES-128-CTR under the first 16 bytes of
//        SHA-256 of the shared secret, with the 16-byte "iv".
//
// Everything the client must send is checked; a refusal is a JSON error body
// {"traceId", "errorCode", "errorType", "errorMessage", "additionalInfo"}:
//   ER001 400 malformed request        ER006 401 resource not valid (expired,
//   ER007 401 tenant authentication        or authData that does not prove it)
//             failed (tenant fields,   ER008 404 resource not found
//             API key, tenant token)   ER010 401 nonce not above the last one
//   ER011 401 bearer token unknown,    ER012 401 card JWS refused
//             revoked or expired       ER013 404 card not found
//
// Control and test end points (same port):
//   GET    /__control/stats      counters per end point {requests, succeeded,
//                                failed, injected, abandoned (the client
//                                closed the connection before the answer
//                                ended)}, "resources", "sessions",
//                                "nonces" (accepted, in order), "faultsPending",
//                                "rejections" (the last 100 reasons),
//                                "clientKeys" (the "clientPublicKey" of each
//                                card served, the last 1000, in order)
//   POST   /__control/faults     {"endpoint": "resource"|"session"|"card"|"any",
//                                 "kind": K, "times": n (default 1, -1 = until
//                                 cleared), "delayMs": n} or an array of them
//   DELETE /__control/faults     drops pending faults
//   POST   /__control/reset      forgets resources, sessions, faults, counters
//                                (as a restarted service would)
//   POST   /__control/revoke     revokes every session (card requests with
//                                their tokens get 401 ER011); resources stay
//   POST   /__control/settings   changes settings (the options of the Usage
//                                line below, in camel case: tokenLifetimeMs,
//                                apiKey, ...)
//   GET    /__control/cards/<ifi>/<cardID>  the card record with its plain
//                                secret values under "sensitive"
//   ANY    /__test/echo…         answers the request: method, path, query,
//                                headers (lower-case names), body (parsed JSON
//                                or null), bodyText, remotePort (the client's
//                                port: equal ports mean a reused connection)
//   ANY    /__test/respond?status=&type=&body=&body64=&repeat=&delayMs=
//                                answers what the query asks ("type=none":
//                                no content type; body64: the body in base64)
// Fault kinds K: "ER006", "ER007", "ER008" (that error), "http500", "malformed"
// (status 200, truncated JSON), "emptyBody" (status 200, no body), "delay"
// (answer normally after delayMs), "expiredToken" (session: the answer's
// validTill is already past, though the token still works for
// expiredTokenGraceMs; card: 401 ER011 and the token is revoked), "wrongKey"
// (card: the secret values are encrypted for another key), "stall" (never
// answers; the connection stays open until the client closes it), "drip"
// (status 200, then one byte of a JSON body every delayMs, default 200,
// never ending).
//
// Usage: node server.js [--host=127.0.0.1] [--port=0] [--cert=FILE --key=FILE]
//   [--tenant-id=42] [--store-app-id=com.example.cardhost]
//   [--sdk-name=VantorCardsSdk] [--api-key=sandbox-api-key]
//   [--tenant-token=sandbox-tenant-token] [--token-lifetime-ms=600000]
//   [--resource-lifetime-ms=86400000] [--expired-token-grace-ms=60000]
//   [--jws-max-lifetime-s=3600] [--clock-skew-ms=30000] [--cards=FILE]
//   [--fault=<endpoint>:<kind>[:times]]... [--verbose]
// --cert/--key default to certs/server.pem and certs/server.key beside this
// file (make them with make-certs.sh). --cards: a JSON object from
// "<ifi>/<cardID>" to a card record with its secret values under
// "sensitive"; without it every card ID is served with generated test data.
//
// Standard output carries one line, {"event":"listening","port":N}, once the
// server listens. With --verbose each request is written to standard error
// (method, path, status, reason); secrets (tokens, keys, authData, card
// values) are never written.
//
// The sandbox stops on SIGTERM or SIGINT, and by itself within half a second
// once the process that started it has ended: started in the background
// from a script, it goes when the script ends. Keep that process running
// while you use it (run it in a terminal of its own, or start it from the
// program or test that uses it, as scripts/demo does).
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const path = require('path');

const MAX_BODY = 64 * 1024;
const MAX_RESPOND_BYTES = 32 * 1024 * 1024;

// ---------------------------------------------------------------------------
// Settings

function parseArgs(argv) {
  const options = { fault: [] };
  for (const arg of argv) {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(arg);
    if (!m) throw new Error(`unknown argument ${arg}`);
    if (m[1] === 'fault') options.fault.push(m[2] || '');
    else options[m[1]] = m[2] === undefined ? true : m[2];
  }
  return options;
}

const args = parseArgs(process.argv.slice(2));
const here = __dirname;

function intArg(name, fallback) {
  if (args[name] === undefined) return fallback;
  const n = Number(args[name]);
  if (!Number.isSafeInteger(n)) throw new Error(`--${name} needs an integer`);
  return n;
}

const settings = {
  tenantId: intArg('tenant-id', 42),
  storeAppId: args['store-app-id'] || 'com.example.cardhost',
  sdkName: args['sdk-name'] || 'VantorCardsSdk',
  apiKey: args['api-key'] || 'sandbox-api-key',
  tenantToken: args['tenant-token'] || 'sandbox-tenant-token',
  tokenLifetimeMs: intArg('token-lifetime-ms', 10 * 60 * 1000),
  resourceLifetimeMs: intArg('resource-lifetime-ms', 24 * 60 * 60 * 1000),
  expiredTokenGraceMs: intArg('expired-token-grace-ms', 60 * 1000),
  jwsMaxLifetimeS: intArg('jws-max-lifetime-s', 3600),
  clockSkewMs: intArg('clock-skew-ms', 30 * 1000),
};
const settingTypes = {
  tenantId: 'number', storeAppId: 'string', sdkName: 'string', apiKey: 'string', tenantToken: 'string',
  tokenLifetimeMs: 'number', resourceLifetimeMs: 'number', expiredTokenGraceMs: 'number',
  jwsMaxLifetimeS: 'number', clockSkewMs: 'number',
};
const verbose = Boolean(args.verbose);

let cards = null;
if (args.cards) {
  const loaded = JSON.parse(fs.readFileSync(args.cards, 'utf8'));
  if (loaded === null || typeof loaded !== 'object' || Array.isArray(loaded)) throw new Error('--cards: not a JSON object');
  cards = new Map(Object.entries(loaded));
}

// ---------------------------------------------------------------------------
// State

function counters() {
  return { requests: 0, succeeded: 0, failed: 0, injected: 0, abandoned: 0 };
}

const state = {};
function resetState() {
  state.resources = new Map(); // resourceJid -> resource
  state.sessions = new Map(); // authToken -> session
  state.faults = [];
  state.stats = { resource: counters(), session: counters(), card: counters() };
  state.nonces = [];
  state.rejections = [];
  state.clientKeys = [];
}
resetState();

const FAULT_KINDS = new Set([
  'ER006', 'ER007', 'ER008', 'http500', 'malformed', 'emptyBody', 'delay', 'expiredToken', 'wrongKey', 'stall', 'drip',
]);
const ENDPOINTS = new Set(['resource', 'session', 'card', 'any']);

function addFault(fault) {
  if (fault === null || typeof fault !== 'object') throw new Error('a fault must be an object');
  const endpoint = fault.endpoint || 'any';
  if (!ENDPOINTS.has(endpoint)) throw new Error(`unknown endpoint ${endpoint}`);
  if (!FAULT_KINDS.has(fault.kind)) throw new Error(`unknown fault kind ${fault.kind}`);
  const times = fault.times === undefined ? 1 : fault.times;
  if (!Number.isSafeInteger(times) || times === 0 || times < -1) throw new Error('times must be a positive integer or -1');
  const delayMs = fault.delayMs === undefined ? 0 : fault.delayMs;
  if (!Number.isSafeInteger(delayMs) || delayMs < 0 || delayMs > 60000) throw new Error('delayMs must be 0 to 60000');
  state.faults.push({ endpoint, kind: fault.kind, times, delayMs });
}

for (const f of args.fault) {
  const [endpoint, kind, times] = f.split(':');
  addFault({ endpoint, kind, times: times === undefined ? 1 : Number(times) });
}

// The next pending fault for an end point, used up by one request.
function takeFault(endpoint) {
  const i = state.faults.findIndex((f) => f.endpoint === endpoint || f.endpoint === 'any');
  if (i < 0) return null;
  const fault = state.faults[i];
  if (fault.times > 0 && --fault.times === 0) state.faults.splice(i, 1);
  return fault;
}

// ---------------------------------------------------------------------------
// Helpers

class Refusal extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const ERROR_TYPES = {
  ER001: 'BAD_REQUEST', ER006: 'INVALID_RESOURCE', ER007: 'TENANT_AUTH_FAILURE', ER008: 'RESOURCE_NOT_FOUND',
  ER010: 'NONCE_REPLAYED', ER011: 'INVALID_TOKEN', ER012: 'INVALID_JWS', ER013: 'CARD_NOT_FOUND', ER500: 'INTERNAL',
};

function errorBody(code, message) {
  return {
    traceId: crypto.randomBytes(8).toString('hex'),
    errorCode: code,
    errorType: ERROR_TYPES[code] || 'ERROR',
    errorMessage: message,
    additionalInfo: {},
  };
}

function sendJSON(res, status, object) {
  const text = JSON.stringify(object);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function sendRaw(res, status, type, body) {
  const headers = { 'Content-Length': body.length };
  if (type) headers['Content-Type'] = type;
  res.writeHead(status, headers);
  res.end(body);
}

// Standard base64 with padding, nothing else (Buffer.from alone is lenient).
function strictBase64(text) {
  if (typeof text !== 'string' || text.length === 0 || text.length % 4 !== 0) return null;
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64');
  return bytes.toString('base64') === text ? bytes : null;
}

function strictBase64Url(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64url');
  return bytes.toString('base64url') === text ? bytes : null;
}

function p256PublicKey(der) {
  try {
    const key = crypto.createPublicKey({ key: der, format: 'der', type: 'spki' });
    if (key.asymmetricKeyType !== 'ec' || key.asymmetricKeyDetails.namedCurve !== 'prime256v1') return null;
    return key;
  } catch (e) {
    return null;
  }
}

function spkiBase64(key) {
  return key.export({ type: 'spki', format: 'der' }).toString('base64');
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function requireFields(body, fields) {
  if (!isObject(body)) throw new Refusal(400, 'ER001', 'the body is not a JSON object');
  for (const f of fields) {
    if (!(f in body)) throw new Refusal(400, 'ER001', `the field "${f}" is missing`);
  }
}

// The tenant fields every SDK-authentication request carries.
function checkTenant(body) {
  if (typeof body.tenantId !== 'number') throw new Refusal(400, 'ER001', '"tenantId" is not a number');
  for (const f of ['storeAppId', 'sdkName', 'apiKey']) {
    if (typeof body[f] !== 'string') throw new Refusal(400, 'ER001', `"${f}" is not text`);
  }
  if (body.tenantId !== settings.tenantId) throw new Refusal(401, 'ER007', 'unknown tenant');
  if (body.storeAppId !== settings.storeAppId || body.sdkName !== settings.sdkName) {
    throw new Refusal(401, 'ER007', 'the app or SDK is not registered for the tenant');
  }
  const given = Buffer.from(body.apiKey);
  const expected = Buffer.from(settings.apiKey);
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) {
    throw new Refusal(401, 'ER007', 'API key refused');
  }
}

function checkUserAgent(userAgent) {
  if (!isObject(userAgent)) throw new Refusal(400, 'ER001', '"userAgent" is not an object');
  for (const f of ['deviceType', 'os', 'appVersion', 'OSVersion', 'appName']) {
    if (!(f in userAgent)) throw new Refusal(400, 'ER001', `"userAgent.${f}" is missing`);
    if (userAgent[f] !== null && typeof userAgent[f] !== 'string') throw new Refusal(400, 'ER001', `"userAgent.${f}" is not text`);
  }
}

function randomHex(n) {
  return crypto.randomBytes(n).toString('hex');
}

// ---------------------------------------------------------------------------
// SDK authentication

function handleResource(body) {
  requireFields(body, ['tenantId', 'storeAppId', 'sdkName', 'apiKey', 'tenantToken', 'userAgent', 'publicKeyContainer']);
  checkTenant(body);
  checkUserAgent(body.userAgent);
  if (typeof body.tenantToken !== 'string' || body.tenantToken.length === 0) {
    throw new Refusal(401, 'ER007', 'no tenant token');
  }
  if (body.tenantToken !== settings.tenantToken) throw new Refusal(401, 'ER007', 'tenant token refused');
  const container = body.publicKeyContainer;
  if (!isObject(container)) throw new Refusal(400, 'ER001', '"publicKeyContainer" is not an object');
  if (container.algorithm !== 'EC') throw new Refusal(400, 'ER001', '"publicKeyContainer.algorithm" is not "EC"');
  const der = strictBase64(container.base64EncodedPublicKey);
  const deviceKey = der && p256PublicKey(der);
  if (!deviceKey) throw new Refusal(400, 'ER001', 'the device key is not base64 of a P-256 SubjectPublicKeyInfo');

  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const resource = {
    jid: `res-${randomHex(8)}@sandbox.vantor/device-${randomHex(2)}`,
    deviceKey,
    dhPrivateKey: privateKey,
    validTill: Date.now() + settings.resourceLifetimeMs,
    lastNonce: -1n,
  };
  state.resources.set(resource.jid, resource);
  return {
    resourceJid: resource.jid,
    dhPublicKey: spkiBase64(publicKey),
    validTill: resource.validTill,
    resourcePublicKeyCertEncoded: deviceKey.export({ type: 'spki', format: 'pem' }),
  };
}

function handleSession(body, fault) {
  requireFields(body, ['tenantId', 'storeAppId', 'sdkName', 'apiKey', 'tenantToken', 'authData', 'userAgent']);
  checkTenant(body);
  checkUserAgent(body.userAgent);
  if (body.tenantToken !== null) throw new Refusal(400, 'ER001', '"tenantToken" must be null in a session request');
  const data = strictBase64(body.authData);
  if (!data || data.length < 12 || data[0] !== 0x01) throw new Refusal(400, 'ER001', '"authData" is not version 1 auth data');
  const mac = data.subarray(1, 9);
  const tBytes = data.subarray(9);
  const t = tBytes.toString('utf8');
  if (!Buffer.from(t, 'utf8').equals(tBytes)) throw new Refusal(400, 'ER001', 'the auth data text is not UTF-8');
  const m = /^(.+):(0|[1-9][0-9]{0,18})$/s.exec(t);
  if (!m) throw new Refusal(400, 'ER001', 'the auth data text is not "<resourceJid>:<nonce>"');
  const nonce = BigInt(m[2]);
  if (nonce > 9223372036854775807n) throw new Refusal(400, 'ER001', 'the nonce is not a 64-bit integer');
  const resource = state.resources.get(m[1]);
  if (!resource) throw new Refusal(404, 'ER008', 'resource not found');
  if (Date.now() > resource.validTill) throw new Refusal(401, 'ER006', 'the resource has expired');
  const secret = crypto.diffieHellman({ privateKey: resource.dhPrivateKey, publicKey: resource.deviceKey });
  const expected = crypto.createHmac('sha256', secret).update(tBytes).digest().subarray(0, 8);
  if (!crypto.timingSafeEqual(mac, expected)) throw new Refusal(401, 'ER006', 'the auth data does not prove the resource key');
  if (nonce <= resource.lastNonce) throw new Refusal(401, 'ER010', 'the nonce is not above the last one');

  resource.lastNonce = nonce;
  const now = Date.now();
  const expired = fault && fault.kind === 'expiredToken';
  const session = {
    resource,
    id: crypto.randomUUID(),
    userSessionJid: `sdk-${randomHex(6)}@sandbox.vantor/session`,
    validTill: expired ? now - 1000 : now + settings.tokenLifetimeMs,
    acceptUntil: expired ? now + settings.expiredTokenGraceMs : now + settings.tokenLifetimeMs + settings.clockSkewMs,
    revoked: false,
  };
  const token = crypto.randomBytes(32).toString('base64url');
  state.sessions.set(token, session);
  state.nonces.push({ resourceJid: resource.jid, nonce: Number(nonce) });
  return { userSessionJid: session.userSessionJid, id: session.id, authToken: token, validTill: session.validTill };
}

// ---------------------------------------------------------------------------
// Cards

function luhnCheckDigit(digits) {
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = Number(digits[digits.length - 1 - i]);
    if (i % 2 === 0) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return String((10 - (sum % 10)) % 10);
}

function generatedCard(ifi, cardID) {
  const h = crypto.createHash('sha256').update(`${ifi}/${cardID}`).digest();
  const digit = (i) => String(h[i] % 10);
  let body = '4';
  for (let i = 0; i < 14; i++) body += digit(i);
  const pan = body + luhnCheckDigit(body);
  const bin = pan.slice(0, 6);
  return {
    cardID,
    crn: `CRN${Array.from({ length: 10 }, (_, i) => digit(14 + i)).join('')}`,
    cardType: 'VIRTUAL',
    maskedPan: `${bin}******${pan.slice(-4)}`,
    cardStatus: 'ACTIVE',
    associatedAt: '2024-01-15T10:00:00Z',
    orderDetails: JSON.stringify({ orderId: `ORD-${h.subarray(24, 28).toString('hex')}`, channel: 'sandbox' }),
    tenantAttributes: JSON.stringify({ programme: 'sandbox', ifi: Number(ifi) }),
    binRange: { bin, range: `${bin}0000000000-${bin}9999999999` },
    vectors: ['NFC', 'ECOM'],
    cardSku: 'SKU-SANDBOX-01',
    headers: JSON.stringify({ 'x-sandbox': '1' }),
    sensitive: {
      pan,
      cvv: `${digit(28)}${digit(29)}${digit(30)}`,
      expiryMonth: String((h[31] % 12) + 1).padStart(2, '0'),
      expiryYear: '2030',
      cardholderName: 'SANDBOX CARDHOLDER',
    },
  };
}

function findCard(ifi, cardID) {
  if (!cards) return generatedCard(ifi, cardID);
  const record = cards.get(`${ifi}/${cardID}`);
  return record ? { cardID, ...record } : null;
}

// AES-128-CTR under the first 16 bytes of SHA-256 of the ECDH secret.
function encryptFor(clientKey, plaintext) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const secret = crypto.diffieHellman({ privateKey, publicKey: clientKey });
  const key = crypto.createHash('sha256').update(secret).digest().subarray(0, 16);
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-128-ctr', key, iv);
  const encrypted = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return { serverPublicKey: spkiBase64(publicKey), encryptedData: encrypted.toString('base64'), iv: iv.toString('base64') };
}

function checkCardJWS(jws, cardID, deviceKey) {
  if (typeof jws !== 'string' || jws.length > 8192) throw new Refusal(401, 'ER012', 'no card JWS');
  const parts = jws.split('.');
  if (parts.length !== 3) throw new Refusal(401, 'ER012', 'the card JWS is not a compact JWS');
  const header = strictBase64Url(parts[0]);
  const claimsBytes = strictBase64Url(parts[1]);
  const signature = strictBase64Url(parts[2]);
  if (!header || !claimsBytes || !signature) throw new Refusal(401, 'ER012', 'the card JWS is not base64url without padding');
  if (header.toString('utf8') !== '{"alg":"ES256"}') throw new Refusal(401, 'ER012', 'the JWS header is not {"alg":"ES256"}');
  let claims;
  try {
    claims = JSON.parse(claimsBytes.toString('utf8'));
  } catch (e) {
    throw new Refusal(401, 'ER012', 'the JWS claims are not JSON');
  }
  if (!isObject(claims)) throw new Refusal(401, 'ER012', 'the JWS claims are not an object');
  // The compact form, with "/" written plain or escaped as "\/" (both are JSON).
  const canonical = JSON.stringify({ cardID: claims.cardID, exp: claims.exp, clientPublicKey: claims.clientPublicKey });
  const claimsText = claimsBytes.toString('utf8');
  if (Object.keys(claims).length !== 3 || (canonical !== claimsText && canonical.replace(/\//g, '\\/') !== claimsText)) {
    throw new Refusal(401, 'ER012', 'the JWS claims are not exactly {"cardID","exp","clientPublicKey"} in order without blanks');
  }
  if (claims.cardID !== cardID) throw new Refusal(401, 'ER012', 'the JWS is for another card');
  if (!Number.isSafeInteger(claims.exp)) throw new Refusal(401, 'ER012', '"exp" is not an integer');
  const now = Date.now();
  if (claims.exp * 1000 < now - settings.clockSkewMs) throw new Refusal(401, 'ER012', 'the JWS has expired');
  if (claims.exp * 1000 > now + settings.jwsMaxLifetimeS * 1000 + settings.clockSkewMs) {
    throw new Refusal(401, 'ER012', 'the JWS lives too long');
  }
  if (typeof claims.clientPublicKey !== 'string' || claims.clientPublicKey.length !== 124) {
    throw new Refusal(401, 'ER012', '"clientPublicKey" is not 124 characters of base64');
  }
  const der = strictBase64(claims.clientPublicKey);
  const clientKey = der && p256PublicKey(der);
  if (!clientKey) throw new Refusal(401, 'ER012', '"clientPublicKey" is not a P-256 SubjectPublicKeyInfo');
  if (signature.length !== 64) throw new Refusal(401, 'ER012', 'the ES256 signature is not 64 bytes');
  const signed = Buffer.from(`${parts[0]}.${parts[1]}`, 'ascii');
  const ok = crypto.verify('sha256', signed, { key: deviceKey, dsaEncoding: 'ieee-p1363' }, signature);
  if (!ok) throw new Refusal(401, 'ER012', 'the JWS signature does not verify with the resource key');
  return clientKey;
}

function handleCard(req, ifi, cardID, fault) {
  if (!/^[0-9]{1,18}$/.test(ifi)) throw new Refusal(400, 'ER001', 'the ifi is not a number');
  if (cardID.length === 0 || cardID.length > 256) throw new Refusal(400, 'ER001', 'the card ID is empty or too long');
  const auth = req.headers.authorization;
  const m = typeof auth === 'string' ? /^Bearer ([A-Za-z0-9_-]{1,512})$/.exec(auth) : null;
  if (!m) throw new Refusal(401, 'ER011', 'no bearer token');
  const session = state.sessions.get(m[1]);
  if (!session || session.revoked) throw new Refusal(401, 'ER011', 'unknown or revoked bearer token');
  if (Date.now() > session.acceptUntil) throw new Refusal(401, 'ER011', 'the bearer token has expired');
  if (fault && fault.kind === 'expiredToken') {
    session.revoked = true;
    throw new Refusal(401, 'ER011', 'the bearer token has expired (injected)');
  }
  const clientKey = checkCardJWS(req.headers['x-orvo-jws'], cardID, session.resource.deviceKey);
  const card = findCard(ifi, cardID);
  if (!card) throw new Refusal(404, 'ER013', 'card not found');
  state.clientKeys.push(spkiBase64(clientKey));
  if (state.clientKeys.length > 1000) state.clientKeys.shift();
  const { sensitive, ...record } = card;
  let target = clientKey;
  if (fault && fault.kind === 'wrongKey') target = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' }).publicKey;
  record.sensitiveView = { algo: 'ECDH-ES+A128CTR', value: encryptFor(target, Buffer.from(JSON.stringify(sensitive), 'utf8')) };
  return record;
}

// ---------------------------------------------------------------------------
// Control and test end points

function stats() {
  return {
    resource: state.stats.resource,
    session: state.stats.session,
    card: state.stats.card,
    resources: state.resources.size,
    sessions: state.sessions.size,
    nonces: state.nonces,
    faultsPending: state.faults.length,
    rejections: state.rejections,
    clientKeys: state.clientKeys,
  };
}

function handleControl(req, res, segments, body) {
  const route = `${req.method} ${segments.join('/')}`;
  if (route === 'GET stats') return sendJSON(res, 200, stats());
  if (route === 'POST faults') {
    const specs = Array.isArray(body) ? body : [body];
    try {
      specs.forEach(addFault);
    } catch (e) {
      return sendJSON(res, 400, errorBody('ER001', e.message));
    }
    return sendJSON(res, 200, { faultsPending: state.faults.length });
  }
  if (route === 'DELETE faults') {
    state.faults = [];
    return sendJSON(res, 200, { faultsPending: 0 });
  }
  if (route === 'POST reset') {
    resetState();
    return sendJSON(res, 200, stats());
  }
  if (route === 'POST revoke') {
    for (const session of state.sessions.values()) session.revoked = true;
    return sendJSON(res, 200, { revoked: state.sessions.size });
  }
  if (route === 'POST settings') {
    if (!isObject(body)) return sendJSON(res, 400, errorBody('ER001', 'settings must be an object'));
    for (const [k, v] of Object.entries(body)) {
      if (!(k in settingTypes) || typeof v !== settingTypes[k] || (typeof v === 'number' && !Number.isSafeInteger(v))) {
        return sendJSON(res, 400, errorBody('ER001', `bad setting ${k}`));
      }
    }
    Object.assign(settings, body);
    return sendJSON(res, 200, {});
  }
  if (req.method === 'GET' && segments[0] === 'cards' && segments.length === 3) {
    const card = findCard(segments[1], segments[2]);
    return card ? sendJSON(res, 200, card) : sendJSON(res, 404, errorBody('ER013', 'card not found'));
  }
  return sendJSON(res, 404, errorBody('ER001', 'no such control end point'));
}

function handleEcho(req, res, rawPath, query, bodyText) {
  let body = null;
  try {
    body = bodyText.length ? JSON.parse(bodyText) : null;
  } catch (e) {
    body = null;
  }
  sendJSON(res, 200, {
    method: req.method, path: rawPath, query, headers: req.headers, body, bodyText, remotePort: req.socket.remotePort,
  });
}

function handleRespond(res, query) {
  const params = new URLSearchParams(query || '');
  const status = Number(params.get('status') || 200);
  if (!Number.isInteger(status) || status < 200 || status > 599) return sendJSON(res, 400, errorBody('ER001', 'bad status'));
  const type = params.has('type') ? params.get('type') : 'application/json';
  const text = params.has('body64') ? Buffer.from(params.get('body64'), 'base64').toString('utf8') : params.get('body') || '';
  const repeat = Number(params.get('repeat') || 1);
  if (!Number.isInteger(repeat) || repeat < 0 || text.length * repeat > MAX_RESPOND_BYTES) {
    return sendJSON(res, 400, errorBody('ER001', 'bad repeat'));
  }
  const delayMs = Math.min(Number(params.get('delayMs') || 0), 60000);
  const send = () => sendRaw(res, status, type === 'none' ? null : type, Buffer.from(text.repeat(repeat), 'utf8'));
  if (delayMs > 0) setTimeout(send, delayMs);
  else send();
}

// ---------------------------------------------------------------------------
// Dispatch

function note(endpoint, status, reason) {
  if (reason) {
    state.rejections.push({ endpoint, status, reason });
    if (state.rejections.length > 100) state.rejections.shift();
  }
  if (verbose) process.stderr.write(`${endpoint} ${status}${reason ? ` ${reason}` : ''}\n`);
}

function applyFault(res, endpoint, fault) {
  const c = state.stats[endpoint];
  c.injected++;
  c.failed++;
  switch (fault.kind) {
    case 'ER006':
      note(endpoint, 401, 'injected ER006');
      return sendJSON(res, 401, errorBody('ER006', 'the resource is not valid (injected)'));
    case 'ER007':
      note(endpoint, 401, 'injected ER007');
      return sendJSON(res, 401, errorBody('ER007', 'tenant authentication failed (injected)'));
    case 'ER008':
      note(endpoint, 404, 'injected ER008');
      return sendJSON(res, 404, errorBody('ER008', 'resource not found (injected)'));
    case 'http500':
      note(endpoint, 500, 'injected HTTP 500');
      return sendJSON(res, 500, errorBody('ER500', 'internal error (injected)'));
    case 'malformed':
      note(endpoint, 200, 'injected malformed body');
      return sendRaw(res, 200, 'application/json', Buffer.from('{"truncated": '));
    case 'emptyBody':
      note(endpoint, 200, 'injected empty body');
      return sendRaw(res, 200, 'application/json', Buffer.alloc(0));
    default:
      throw new Error(`fault ${fault.kind} is not answered by itself`);
  }
}

// An answer that never ends: the status, then a byte at a time.
function drip(res, intervalMs) {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.write('{"pad":"');
  const timer = setInterval(() => res.write('x'), intervalMs);
  res.on('close', () => clearInterval(timer));
}

function serveEndpoint(req, res, endpoint, run) {
  const c = state.stats[endpoint];
  c.requests++;
  res.on('close', () => {
    if (!res.writableFinished) c.abandoned++;
  });
  const fault = takeFault(endpoint);
  if (fault && (fault.kind === 'stall' || fault.kind === 'drip')) {
    c.injected++;
    note(endpoint, 200, `injected ${fault.kind}`);
    if (fault.kind === 'drip') drip(res, fault.delayMs || 200);
    return;
  }
  const go = () => {
    if (fault && !['delay', 'expiredToken', 'wrongKey'].includes(fault.kind)) return applyFault(res, endpoint, fault);
    if (fault) c.injected++;
    try {
      const answer = run(fault);
      c.succeeded++;
      note(endpoint, 200, null);
      sendJSON(res, 200, answer);
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      c.failed++;
      note(endpoint, e.status, e.message);
      sendJSON(res, e.status, errorBody(e.code, e.message));
    }
  };
  if (fault && fault.delayMs > 0) setTimeout(go, fault.delayMs);
  else go();
}

function parseJSONBody(text) {
  if (text.length === 0) return undefined;
  try {
    return JSON.parse(text);
  } catch (e) {
    return undefined;
  }
}

function route(req, res, bodyText) {
  const raw = req.url;
  const q = raw.indexOf('?');
  const rawPath = q < 0 ? raw : raw.slice(0, q);
  const query = q < 0 ? null : raw.slice(q + 1);
  let segments;
  try {
    segments = rawPath.split('/').slice(1).map(decodeURIComponent);
  } catch (e) {
    return sendJSON(res, 400, errorBody('ER001', 'bad percent-encoding in the path'));
  }
  const body = parseJSONBody(bodyText);

  if (segments[0] === '__control') return handleControl(req, res, segments.slice(1), body);
  if (segments[0] === '__test' && segments[1] === 'respond') return handleRespond(res, query);
  if (segments[0] === '__test' && segments[1] === 'echo') return handleEcho(req, res, rawPath, query, bodyText);

  const joined = segments.join('/');
  if (joined === 'vantor-sdk-auth/1.0/resource' || joined === 'vantor-sdk-auth/1.0/session') {
    const endpoint = segments[2];
    if (req.method !== 'POST') return sendJSON(res, 405, errorBody('ER001', 'POST only'));
    if (!/^application\/json(;|$)/i.test(req.headers['content-type'] || '')) {
      state.stats[endpoint].requests++;
      state.stats[endpoint].failed++;
      note(endpoint, 400, 'the content type is not application/json');
      return sendJSON(res, 400, errorBody('ER001', 'the content type is not application/json'));
    }
    return serveEndpoint(req, res, endpoint, (fault) => {
      if (body === undefined) throw new Refusal(400, 'ER001', 'the body is not JSON');
      return endpoint === 'resource' ? handleResource(body) : handleSession(body, fault);
    });
  }
  if (segments.length === 6 && segments[0] === 'api' && segments[1] === 'v1' && segments[2] === 'ifis' && segments[4] === 'cards') {
    if (req.method !== 'GET') return sendJSON(res, 405, errorBody('ER001', 'GET only'));
    return serveEndpoint(req, res, 'card', (fault) => handleCard(req, segments[3], segments[5], fault));
  }
  return sendJSON(res, 404, errorBody('ER001', 'no such end point'));
}

function onRequest(req, res) {
  const chunks = [];
  let size = 0;
  let tooLarge = false;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_BODY) tooLarge = true;
    else chunks.push(chunk);
  });
  req.on('end', () => {
    if (tooLarge) return sendJSON(res, 413, errorBody('ER001', 'the body is too large'));
    try {
      route(req, res, Buffer.concat(chunks).toString('utf8'));
    } catch (e) {
      process.stderr.write(`card sandbox: ${e.stack}\n`);
      if (!res.headersSent) sendJSON(res, 500, errorBody('ER500', 'sandbox failure'));
    }
  });
}

// ---------------------------------------------------------------------------
// Start

const certFile = args.cert || path.join(here, 'certs', 'server.pem');
const keyFile = args.key || path.join(here, 'certs', 'server.key');
const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, onRequest);
server.keepAliveTimeout = 65 * 1000;
server.headersTimeout = 70 * 1000;
server.on('tlsClientError', () => {});
server.listen(intArg('port', 0), args.host || '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ event: 'listening', port: server.address().port }) + '\n');
});

// A sandbox whose parent is gone (a test killed before it could stop it) stops too.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    server.close();
    process.exit(0);
  });
}
