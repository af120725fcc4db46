#!/usr/bin/env node
// A Door server for tests and the demo, on Node's built-in modules only.
//
// It speaks Door frames (4-byte big-endian length, then JSON text) over TCP or
// TLS, optionally inside one zlib stream per direction (sync-flushed writes),
// answers "ping" with "pong" and "timeSync" with "timeSyncResponse", checks the
// session handshake ("auth" data: version byte 1, the first 8 bytes of an
// HMAC-SHA256 keyed with the user's shared secret over "<jid>:<counter>", then
// that text; the counter must grow), plays scripted answers, and misbehaves on
// demand.
//
// Usage: node server.js [--host=127.0.0.1] [--port=0] [--compress]
//          [--tls-cert=FILE --tls-key=FILE] [--credentials=FILE] [--script=FILE]
//          [--services=FILE] [--max-frame=16777216] [--quiet]
//          [--collections[=FILE]] [--control-port=N] [--collection-batch=100]
//
// --credentials: JSON array of {"jid", "sharedSecret" (base64), "authToken"
//   (optional: the session token the client must present), "counter"
//   (optional: the last counter seen)}.
// --script: JSON array of rules {"match": {"<dotted.path>": value, ...},
//   "actions": [...], "times": n (optional)}. A packet is matched against the
//   rules in order before the built-in handling; the first rule that matches
//   runs its actions instead. Actions:
//     {"send": packet}   strings "${path}" are replaced by the received
//                        packet's value at that dotted path
//     {"fault": "garbage" | "badJSON" | "oversized" | "truncated" | "stall" | "drop"
//              | "halfOpen" | "refuse", "for": ms}
//     {"handle": true}   go on with the built-in handling as well
//   garbage: raw bytes straight onto the socket (below any compression);
//   badJSON: a well-formed frame whose payload is not JSON; oversized: a
//   header announcing 2^31 - 1 bytes and nothing more; truncated: half a
//   frame, then the connection is closed; stall: answer nothing more on this
//   connection; drop: close the connection at once; halfOpen: stop reading
//   and answering but keep the socket open; refuse: stop listening for "for"
//   milliseconds (new connections are refused), then listen on the same port
//   again.
//
// --services: JSON array of scripted OMS services, tried for every "request"
//   packet that no rule took: {"service": name, "method": name, "times": n
//   (optional), "reply": [step, ...]}. The service name of a request is the
//   text of its "to" after the last "@" and before the first "."; the first
//   entry whose service and method match (and whose "times" is not used up)
//   plays its steps in order:
//     {"result": payload}     the final answer, type "result"
//     {"fragment": payload}   one fragment ("fragment": true) of a result
//     {"error": {"type", "message"}}  a service error answer, type "error"
//     {"response": object}    a "responseData" object sent as it stands
//     {"push": message}       a server "message" packet
//     {"delay": ms}           waits before the next step
//     {"fault": kind}         as in the rules
//   Strings "${path}" take the request packet's value at that path (so
//   {"result": "${requestData.payload}"} echoes the payload). Every answer
//   carries the request's "requestID" and "from" = its "to". A request that
//   matches no service is answered with the service error
//   {"type": "UnknownServiceException"}; one whose entry has an empty reply
//   is never answered.
//
// --collections, --control-port: serve the "collections" service (see
//   collections.js and the README) for requests that no scripted service
//   took; FILE seeds collections, and the control channel is HTTP on
//   127.0.0.1 (its port is "controlPort" in the "listening" event).
//
// Standard output carries one JSON line per event: {"event": "listening",
// "port": N} first, then connection, packet (type and request ID only),
// auth and fault events. Secrets are never printed.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const tls = require('tls');
const zlib = require('zlib');
const { CollectionsService } = require('./collections');

function parseArgs(argv) {
  const options = {};
  for (const arg of argv) {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(arg);
    if (!m) throw new Error(`unknown argument ${arg}`);
    options[m[1]] = m[2] === undefined ? true : m[2];
  }
  return options;
}

let quiet = false;
// A reader that went away (a test process that ended) ends the server too.
process.stdout.on('error', () => process.exit(0));

// --quiet leaves out the per-packet events (packet, service), so that a
// benchmark that never reads them cannot fill the pipe and stall the server.
function emit(event) {
  if (quiet && (event.event === 'packet' || event.event === 'service' || event.event === 'collectionPush')) return;
  process.stdout.write(JSON.stringify(event) + '\n');
}

function valueAt(object, path) {
  return path.split('.').reduce((v, key) => (v !== null && typeof v === 'object' ? v[key] : undefined), object);
}

function fillTemplate(template, packet) {
  if (typeof template === 'string') {
    const whole = /^\$\{([^}]+)\}$/.exec(template);
    if (whole) return valueAt(packet, whole[1]);
    return template.replace(/\$\{([^}]+)\}/g, (_, path) => String(valueAt(packet, path)));
  }
  if (Array.isArray(template)) return template.map((t) => fillTemplate(t, packet));
  if (template !== null && typeof template === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(template)) out[k] = fillTemplate(v, packet);
    return out;
  }
  return template;
}

class Credentials {
  constructor(entries) {
    this.users = new Map();
    for (const e of entries) {
      this.users.set(e.jid, {
        secret: Buffer.from(e.sharedSecret, 'base64'),
        authToken: e.authToken,
        counter: e.counter === undefined ? -Infinity : e.counter,
      });
    }
  }

  // The failure type text, or null when the auth data and token are accepted.
  check(authData, authToken) {
    if (typeof authData !== 'string') return { failure: 'InvalidAuthDataException' };
    const raw = Buffer.from(authData, 'base64');
    if (raw.length < 10 || raw[0] !== 1) return { failure: 'InvalidAuthDataException' };
    const mac = raw.subarray(1, 9);
    const text = raw.subarray(9).toString('utf8');
    const colon = text.lastIndexOf(':');
    if (colon <= 0 || !/^-?(0|[1-9][0-9]*)$/.test(text.slice(colon + 1))) {
      return { failure: 'InvalidAuthDataException' };
    }
    const jid = text.slice(0, colon);
    const counter = Number(text.slice(colon + 1));
    const user = this.users.get(jid);
    if (!user) return { failure: 'InvalidUserException' };
    const expected = crypto.createHmac('sha256', user.secret).update(raw.subarray(9)).digest().subarray(0, 8);
    if (!crypto.timingSafeEqual(expected, mac)) return { failure: 'InvalidAuthDataException' };
    if (!(counter > user.counter)) return { failure: 'InvalidNonceException' };
    if (user.authToken !== undefined && authToken !== undefined && authToken !== user.authToken) {
      return { failure: 'InvalidAuthTokenException' };
    }
    user.counter = counter;
    return { jid, counter };
  }
}

class Connection {
  constructor(socket, server) {
    this.socket = socket;
    this.server = server;
    this.id = ++server.connectionCount;
    this.stalled = false;
    this.closed = false;
    this.pending = Buffer.alloc(0);
    this.received = 0;
    // Each answer goes out as it is written, as a production server's
    // would: with Nagle on, the second small write of an answer (the sync
    // flush after the deflated frame) waits for the client's delayed ACK.
    socket.setNoDelay(true);
    socket.on('error', () => this.close('socket error'));
    socket.on('close', () => this.close('closed by peer'));
    if (server.options.compress) {
      this.inflate = zlib.createInflate();
      this.deflate = zlib.createDeflate({ level: zlib.constants.Z_DEFAULT_COMPRESSION, windowBits: 15, memLevel: 8 });
      this.deflate.on('data', (chunk) => this.rawWrite(chunk));
      this.deflate.on('error', () => this.close('deflate error'));
      this.inflate.on('data', (chunk) => this.onBytes(chunk));
      this.inflate.on('error', (e) => this.violation(`inflate failed: ${e.code}`));
      socket.on('data', (chunk) => {
        if (!this.closed) this.inflate.write(chunk);
      });
    } else {
      socket.on('data', (chunk) => this.onBytes(chunk));
    }
    if (server.collections) server.collections.addConnection(this);
    emit({ event: 'connection', id: this.id, compress: !!server.options.compress });
  }

  rawWrite(bytes) {
    if (!this.closed) this.socket.write(bytes);
  }

  // Door-level bytes: through the compressor when compression is on.
  writeStream(bytes) {
    if (this.closed) return;
    if (this.deflate) {
      this.deflate.write(bytes);
      this.deflate.flush(zlib.constants.Z_SYNC_FLUSH);
    } else {
      this.rawWrite(bytes);
    }
  }

  sendPacket(packet) {
    const payload = Buffer.from(JSON.stringify(packet), 'utf8');
    const header = Buffer.alloc(4);
    header.writeUInt32BE(payload.length);
    this.writeStream(Buffer.concat([header, payload]));
  }

  onBytes(chunk) {
    if (this.closed) return;
    this.pending = Buffer.concat([this.pending, chunk]);
    if (this.pending.length > this.server.maxFrame + 4) return this.violation('buffer over the frame limit');
    while (this.pending.length >= 4 && !this.closed) {
      const length = this.pending.readUInt32BE(0);
      if (length === 0 || length > this.server.maxFrame) return this.violation(`frame length ${length}`);
      if (this.pending.length < 4 + length) return;
      const payload = this.pending.subarray(4, 4 + length);
      this.pending = this.pending.subarray(4 + length);
      let packet;
      try {
        packet = JSON.parse(payload.toString('utf8'));
      } catch (e) {
        packet = undefined;
      }
      if (packet === null || typeof packet !== 'object' || Array.isArray(packet)) {
        emit({ event: 'malformed', id: this.id, length });
        if (!this.stalled) this.sendPacket({ type: 'error', error: { type: 'malformed-json' } });
        continue;
      }
      this.onPacket(packet);
    }
  }

  onPacket(packet) {
    this.received += 1;
    const requestID = valueAt(packet, 'authInfo.requestID') ?? valueAt(packet, 'requestData.requestID');
    emit({ event: 'packet', id: this.id, type: packet.type, requestID });
    if (this.stalled) return;
    for (const rule of this.server.rules) {
      if (rule.times !== undefined && rule.times <= 0) continue;
      const match = rule.match || {};
      if (!Object.entries(match).every(([path, v]) => JSON.stringify(valueAt(packet, path)) === JSON.stringify(v))) {
        continue;
      }
      if (rule.times !== undefined) rule.times -= 1;
      let handle = false;
      for (const action of rule.actions || []) {
        if (action.send !== undefined) this.sendPacket(fillTemplate(action.send, packet));
        if (action.fault !== undefined) this.fault(action.fault, action);
        if (action.handle) handle = true;
      }
      if (!handle) return;
      break;
    }
    this.handle(packet);
  }

  // The service name of a "to" address: after the last "@", before the first ".".
  static serviceOf(to) {
    if (typeof to !== 'string') return undefined;
    const local = to.slice(to.lastIndexOf('@') + 1);
    const dot = local.indexOf('.');
    return dot < 0 ? local : local.slice(0, dot);
  }

  answerRequest(packet) {
    const data = packet.requestData || {};
    const service = Connection.serviceOf(data.to);
    const entry = (this.server.services || []).find(
      (e) => e.service === service && e.method === data.method && (e.times === undefined || e.times > 0),
    );
    const answer = (fields) => this.sendPacket({ type: 'response', responseData: { from: data.to, requestID: data.requestID, ...fields } });
    if (!entry && this.server.collections && service === 'collections') {
      const handled = this.server.collections.handle(this, data, answer);
      emit({ event: 'service', id: this.id, requestID: data.requestID, service, method: data.method, matched: handled });
      if (!handled) answer({ type: 'error', error: { type: 'UnknownMethodException', message: 'no such method' } });
      return;
    }
    if (!entry) {
      emit({ event: 'service', id: this.id, requestID: data.requestID, service, method: data.method, matched: false });
      answer({ type: 'error', error: { type: 'UnknownServiceException', message: 'no such service' } });
      return;
    }
    if (entry.times !== undefined) entry.times -= 1;
    emit({ event: 'service', id: this.id, requestID: data.requestID, service, method: data.method, matched: true });
    const steps = entry.reply || [];
    const run = (i) => {
      for (; i < steps.length; i++) {
        if (this.closed) return;
        const step = fillTemplate(steps[i], packet);
        if (step.delay !== undefined) {
          setTimeout(() => run(i + 1), Number(step.delay));
          return;
        }
        if (step.result !== undefined) answer({ type: 'result', payload: step.result });
        if (step.fragment !== undefined) answer({ type: 'result', fragment: true, payload: step.fragment });
        if (step.error !== undefined) answer({ type: 'error', error: step.error });
        if (step.response !== undefined) this.sendPacket({ type: 'response', responseData: step.response });
        if (step.push !== undefined) this.sendPacket({ type: 'message', message: step.push });
        if (step.fault !== undefined) this.fault(step.fault, step);
      }
    };
    run(0);
  }

  handle(packet) {
    switch (packet.type) {
      case 'request':
        if (this.server.services || this.server.collections) this.answerRequest(packet);
        break;
      case 'ping':
        this.sendPacket({ type: 'pong' });
        break;
      case 'timeSync':
        this.sendPacket({ type: 'timeSyncResponse', epochTime: Date.now() });
        break;
      case 'auth':
        this.authenticate(packet.authInfo || {});
        break;
      default:
        break;
    }
  }

  authenticate(authInfo) {
    const requestID = authInfo.requestID;
    const result = this.server.credentials.check(authInfo.authData, authInfo.authToken);
    if (result.failure) {
      emit({ event: 'authFailure', id: this.id, requestID, failure: result.failure });
      this.sendPacket({ type: 'authFailure', authInfo: { requestID, error: { type: result.failure } } });
      return;
    }
    const token = crypto.randomBytes(24).toString('base64url');
    emit({ event: 'authSuccess', id: this.id, requestID, jid: result.jid, counter: result.counter });
    this.sendPacket({
      type: 'authSuccess',
      authInfo: { requestID, sessionJID: result.jid, authToken: token, validTill: Date.now() + 3600 * 1000 },
    });
  }

  fault(kind, action = {}) {
    emit({ event: 'fault', id: this.id, kind });
    switch (kind) {
      case 'garbage':
        this.rawWrite(Buffer.from('GARBAGE! this is neither a frame nor deflate data\xff\xfe', 'latin1'));
        break;
      case 'badJSON': {
        const payload = Buffer.from('{"type": "pong",', 'utf8');
        const header = Buffer.alloc(4);
        header.writeUInt32BE(payload.length);
        this.writeStream(Buffer.concat([header, payload]));
        break;
      }
      case 'oversized': {
        const header = Buffer.alloc(4);
        header.writeUInt32BE(0x7fffffff);
        this.writeStream(header);
        break;
      }
      case 'truncated': {
        const payload = Buffer.from(JSON.stringify({ type: 'message', message: { text: 'cut short' } }), 'utf8');
        const header = Buffer.alloc(4);
        header.writeUInt32BE(payload.length);
        this.writeStream(Buffer.concat([header, payload.subarray(0, payload.length >> 1)]));
        const end = () => this.socket.end();
        if (this.deflate) this.deflate.flush(zlib.constants.Z_SYNC_FLUSH, end);
        else end();
        break;
      }
      case 'stall':
        this.stalled = true;
        break;
      case 'halfOpen':
        // A peer that is gone without a word: nothing is read or answered
        // any more, and the socket stays open.
        this.stalled = true;
        this.socket.pause();
        if (this.inflate) this.inflate.pause();
        break;
      case 'refuse':
        this.server.refuseFor(Number(action.for || 1000));
        break;
      case 'drop':
        this.socket.destroy();
        this.close('dropped on demand');
        break;
      default:
        emit({ event: 'unknownFault', id: this.id, kind });
    }
  }

  violation(reason) {
    emit({ event: 'violation', id: this.id, reason });
    this.socket.destroy();
    this.close(reason);
  }

  close(reason) {
    if (this.closed) return;
    this.closed = true;
    if (this.server.collections) this.server.collections.removeConnection(this);
    if (this.inflate) this.inflate.destroy();
    if (this.deflate) this.deflate.destroy();
    emit({ event: 'closed', id: this.id, reason });
  }
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  quiet = !!options.quiet;
  const server = {
    options,
    connectionCount: 0,
    maxFrame: Number(options['max-frame'] || 16 * 1024 * 1024),
    credentials: new Credentials(options.credentials ? JSON.parse(fs.readFileSync(options.credentials, 'utf8')) : []),
    rules: options.script ? JSON.parse(fs.readFileSync(options.script, 'utf8')) : [],
    services: options.services ? JSON.parse(fs.readFileSync(options.services, 'utf8')) : null,
    collections: null,
  };
  if (options.collections !== undefined || options['control-port'] !== undefined) {
    server.collections = new CollectionsService({
      emit,
      batch: Number(options['collection-batch'] || 100),
      seedFile: typeof options.collections === 'string' ? options.collections : undefined,
    });
  }
  const onConnection = (socket) => new Connection(socket, server);
  const makeListener = () =>
    options['tls-cert']
      ? tls.createServer(
          { cert: fs.readFileSync(options['tls-cert']), key: fs.readFileSync(options['tls-key']) },
          onConnection,
        )
      : net.createServer(onConnection);
  const host = options.host || '127.0.0.1';
  let listener = makeListener();
  if (options['tls-cert']) {
    listener.on('tlsClientError', (e) => emit({ event: 'tlsClientError', code: e.code || String(e.message) }));
  }
  const listen = (controlPort) =>
    listener.listen(Number(options.port || 0), host, () => {
      server.port = listener.address().port;
      emit(controlPort === undefined ? { event: 'listening', port: server.port } : { event: 'listening', port: server.port, controlPort });
    });
  // The control channel listens first, so that the one "listening" event names both ports.
  if (options['control-port'] !== undefined) server.collections.listen(Number(options['control-port']) || 0, listen);
  else listen(undefined);
  server.refuseFor = (ms) => {
    if (server.refusing) return;
    server.refusing = true;
    listener.close();
    emit({ event: 'refusing', ms });
    setTimeout(() => {
      listener = makeListener();
      listener.listen(server.port, host, () => {
        server.refusing = false;
        emit({ event: 'accepting', port: server.port });
      });
    }, ms);
  };
  // Open connections do not hold a stop up.
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
