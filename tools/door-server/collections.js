// The "collections" service of the Door test server: per-collection item
// stores with version chains, fragmented diffs and latest-items pages,
// subscriptions with pushes, item reads and writes, and collection dumps
// written with Node's gzip. A small HTTP control channel on 127.0.0.1 lets
// tests change collections, trigger pushes and read the state.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');

const INITIAL_VERSION = '19700101000000_000000';

function pad(n, width) {
  return String(n).padStart(width, '0');
}

function timestampOf(date) {
  return (
    pad(date.getUTCFullYear(), 4) +
    pad(date.getUTCMonth() + 1, 2) +
    pad(date.getUTCDate(), 2) +
    pad(date.getUTCHours(), 2) +
    pad(date.getUTCMinutes(), 2) +
    pad(date.getUTCSeconds(), 2)
  );
}

function dateOfTimestamp(ts) {
  return new Date(
    Date.UTC(
      Number(ts.slice(0, 4)),
      Number(ts.slice(4, 6)) - 1,
      Number(ts.slice(6, 8)),
      Number(ts.slice(8, 10)),
      Number(ts.slice(10, 12)),
      Number(ts.slice(12, 14)),
    ),
  );
}

// Versions: "YYYYMMDDhhmmss_NNNNNN", strictly growing in string order over
// the life of the server (the six digits count within one second).
class VersionClock {
  constructor() {
    this.last = INITIAL_VERSION;
  }

  next() {
    const now = timestampOf(new Date());
    const lastTs = this.last.slice(0, 14);
    const lastSeq = Number(this.last.slice(15));
    let version;
    if (now > lastTs) {
      version = `${now}_000000`;
    } else if (lastSeq < 999999) {
      version = `${lastTs}_${pad(lastSeq + 1, 6)}`;
    } else {
      version = `${timestampOf(new Date(dateOfTimestamp(lastTs).getTime() + 1000))}_000000`;
    }
    this.last = version;
    return version;
  }
}

function dataText(data) {
  if (data === undefined || data === null) return '{}';
  return typeof data === 'string' ? data : JSON.stringify(data);
}

class Collection {
  constructor(id) {
    this.id = id;
    this.head = INITIAL_VERSION;
    this.log = []; // {collectionID, currentVersion, previousVersion, change}
    this.items = new Map(); // itemID -> item (the current state)
  }

  // One change makes one version; the diff's change is the item as it now is.
  apply(change, clock) {
    if (typeof change.itemID !== 'string' || change.itemID === '') throw new Error('a change needs an itemID');
    const version = clock.next();
    const existing = this.items.get(change.itemID);
    const deleted = !!(change.isDeleted || change.delete);
    const item = {
      itemID: change.itemID,
      createdAt: existing && !existing.isDeleted ? existing.createdAt : version,
      updatedAt: version,
      isDeleted: deleted,
      data: change.data === undefined && existing ? existing.data : dataText(change.data),
    };
    this.items.set(item.itemID, item);
    const diff = { collectionID: this.id, currentVersion: version, previousVersion: this.head, change: { ...item } };
    this.head = version;
    this.log.push(diff);
    return diff;
  }

  // The diffs after `since` in chain order. Without deleted items, each item
  // appears once, with its last change, items whose last change deletes them
  // are left out, and the diffs are chained again from `since` so that the
  // client can apply them in order; the last one of the whole range carries
  // the collection's head version.
  diffsSince(since, includeDeletedItems) {
    const from = typeof since === 'string' ? since : INITIAL_VERSION;
    const after = this.log.filter((d) => d.currentVersion > from);
    if (includeDeletedItems) return after;
    const last = new Map();
    for (const d of after) last.set(d.change.itemID, d);
    const live = [...last.values()]
      .filter((d) => !d.change.isDeleted)
      .sort((a, b) => (a.currentVersion < b.currentVersion ? -1 : 1));
    let previous = from;
    return live.map((d, i) => {
      const currentVersion = i === live.length - 1 && after.length ? after[after.length - 1].currentVersion : d.currentVersion;
      const out = { ...d, previousVersion: previous, currentVersion };
      previous = currentVersion;
      return out;
    });
  }

  // The current items, newest first, older than tillVersion when given.
  latestItems(count, tillVersion) {
    const items = [...this.items.values()]
      .filter((item) => typeof tillVersion !== 'string' || item.updatedAt < tillVersion)
      .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1));
    return items.slice(0, Math.max(0, count)).map((item) => ({ ...item }));
  }

  dump(dumpVersion) {
    const previous = this.log.length ? this.log[this.log.length - 1].previousVersion : INITIAL_VERSION;
    return {
      dumpVersion: dumpVersion || '1',
      collectionID: this.id,
      collectionVersion: this.head,
      previousVersion: previous,
      changes: [...this.items.values()].map((item) => ({ ...item })),
    };
  }
}

class CollectionsService {
  // emit: the server's event writer; batch: the most diffs one answer carries.
  constructor({ emit, batch, seedFile }) {
    this.emit = emit;
    this.batch = batch > 0 ? batch : 100;
    this.clock = new VersionClock();
    this.collections = new Map();
    this.connections = new Set();
    if (seedFile) this.seed(JSON.parse(fs.readFileSync(seedFile, 'utf8')));
  }

  // {"<collectionID>": [change, ...], ...}: each change makes one version.
  seed(description) {
    for (const [id, changes] of Object.entries(description || {})) {
      const collection = this.collection(id);
      for (const change of changes) collection.apply(change, this.clock);
    }
  }

  collection(id) {
    let c = this.collections.get(id);
    if (!c) {
      c = new Collection(id);
      this.collections.set(id, c);
    }
    return c;
  }

  addConnection(connection) {
    connection.subscriptions = new Set();
    this.connections.add(connection);
  }

  removeConnection(connection) {
    this.connections.delete(connection);
  }

  subscribers(id) {
    return [...this.connections].filter((c) => !c.closed && c.subscriptions.has(id));
  }

  push(id, message, messageType = 'CollectionItemDiff') {
    const targets = this.subscribers(id);
    for (const c of targets) c.sendPacket({ type: 'message', message: { messageType, message } });
    this.emit({ event: 'collectionPush', collectionID: id, version: message && message.currentVersion, sessions: targets.length });
    return targets.length;
  }

  change(id, changes, push = true) {
    const collection = this.collection(id);
    const diffs = changes.map((change) => collection.apply(change, this.clock));
    if (push) for (const d of diffs) this.push(id, d);
    return diffs;
  }

  // Handles one request of the service; `answer(fields)` sends a response
  // with the request's ID. Returns false for a method the service lacks.
  handle(connection, data, answer) {
    const payload = data.payload && typeof data.payload === 'object' ? data.payload : {};
    const to = typeof data.to === 'string' ? data.to : '';
    const at = to.lastIndexOf('@');
    const nodeID = at > 0 ? to.slice(0, at) : undefined;
    const fail = (type, message) => answer({ type: 'error', error: { type, message } });
    const result = (value) => answer({ type: 'result', payload: value });
    const fragment = (value) => answer({ type: 'result', fragment: true, payload: value });
    const idOf = (v) => (typeof v === 'string' && v !== '' ? v : undefined);

    switch (data.method) {
      case 'getCollectionDiffFragmented': {
        const id = idOf(nodeID);
        if (!id) return fail('InvalidRequestException', 'no collection'), true;
        const collection = this.collection(id);
        const diffs = collection.diffsSince(payload.collectionVersion, payload.includeDeletedItems === true);
        const sent = diffs.slice(0, this.batch);
        for (const d of sent) fragment(d);
        result({ collectionID: id, collectionVersion: collection.head, numPackets: sent.length });
        return true;
      }
      case 'getLatestCollectionItemsFragmented':
      case 'getLatestCollectionItems': {
        const id = idOf(payload.collectionID) || idOf(nodeID);
        if (!id) return fail('InvalidRequestException', 'no collection'), true;
        const collection = this.collection(id);
        const count = Number.isInteger(payload.count) ? payload.count : 20;
        const items = collection.latestItems(count, payload.tillVersion);
        if (data.method === 'getLatestCollectionItems') {
          result({ items });
        } else {
          for (const item of items) fragment(item);
          result({ collectionID: id, collectionVersion: collection.head, numPackets: items.length });
        }
        return true;
      }
      case 'subscribe':
      case 'unsubscribe': {
        const id = idOf(payload.collectionID);
        if (!id) return fail('InvalidRequestException', 'no collection'), true;
        if (data.method === 'subscribe') connection.subscriptions.add(id);
        else connection.subscriptions.delete(id);
        this.emit({ event: data.method === 'subscribe' ? 'subscribed' : 'unsubscribed', id: connection.id, collectionID: id });
        result({});
        return true;
      }
      case 'getCollectionItem': {
        const id = idOf(payload.collectionID) || idOf(nodeID);
        const item = id && this.collections.get(id) && this.collections.get(id).items.get(payload.itemID);
        if (!item) return fail('ItemNotFoundException', 'no such item'), true;
        result({ ...item });
        return true;
      }
      case 'setCollectionItem2': {
        const id = idOf(nodeID);
        if (!id || !idOf(payload.itemID)) return fail('InvalidRequestException', 'no collection or item'), true;
        if (payload.data !== undefined && !isObjectText(payload.data)) {
          return fail('InvalidRequestException', 'data is not a JSON object text'), true;
        }
        this.change(id, [{ itemID: payload.itemID, data: payload.data }]);
        result({});
        return true;
      }
      case 'setCollectionItems': {
        const id = idOf(payload.collectionID) || idOf(nodeID);
        const items = payload.items;
        if (!id || !items || typeof items !== 'object' || Array.isArray(items)) {
          return fail('InvalidRequestException', 'no collection or items'), true;
        }
        this.change(
          id,
          Object.entries(items).map(([itemID, value]) => ({ itemID, data: value })),
        );
        result({});
        return true;
      }
      default:
        return false;
    }
  }

  // --- the control channel ---

  listen(port, onListening) {
    const server = http.createServer((req, res) => {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => {
        body += chunk;
      });
      req.on('end', () => {
        let status = 200;
        let answer;
        try {
          const input = body ? JSON.parse(body) : {};
          answer = this.control(req.method, decodeURIComponent(new URL(req.url, 'http://x').pathname), input);
          if (answer === undefined) {
            status = 404;
            answer = { error: 'not found' };
          }
        } catch (e) {
          status = 400;
          answer = { error: String(e.message || e) };
        }
        const text = JSON.stringify(answer);
        res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
      });
    });
    server.listen(port, '127.0.0.1', () => onListening(server.address().port));
    return server;
  }

  control(method, pathname, input) {
    if (method === 'GET' && pathname === '/subscriptions') {
      const out = {};
      for (const c of this.connections) for (const id of c.subscriptions) out[id] = (out[id] || 0) + 1;
      return out;
    }
    const m = /^\/collections\/([^/]+)(?:\/([a-z]+))?$/.exec(pathname);
    if (!m) return undefined;
    const id = m[1];
    const action = m[2] || '';
    if (method === 'GET' && action === '') {
      const c = this.collection(id);
      return { collectionID: id, head: c.head, versions: c.log.map((d) => d.currentVersion), items: [...c.items.values()] };
    }
    if (method === 'GET' && action === 'log') return this.collection(id).log;
    if (method !== 'POST') return undefined;
    switch (action) {
      case 'changes': {
        const diffs = this.change(id, input.changes || [], input.push !== false);
        return { head: this.collection(id).head, versions: diffs.map((d) => d.currentVersion) };
      }
      case 'generate': {
        // Bulk items for large runs: "<prefix><n>" with data {"n": n, "text": filler}.
        const count = Number(input.count || 0);
        const prefix = input.prefix || 'item-';
        const filler = 'x'.repeat(Number(input.dataBytes || 16));
        const start = Number(input.start || 1);
        const changes = [];
        for (let n = start; n < start + count; n++) changes.push({ itemID: prefix + pad(n, 7), data: { n, text: filler } });
        this.change(id, changes, input.push === true);
        return { head: this.collection(id).head, count };
      }
      case 'push': {
        // Pushes logged diffs again (in the order given), or a message as it stands.
        const c = this.collection(id);
        if (input.message !== undefined) return { sessions: this.push(id, input.message, input.messageType) };
        let sessions = 0;
        for (const v of input.versions || []) {
          const d = c.log.find((x) => x.currentVersion === v);
          if (!d) throw new Error(`no version ${v}`);
          sessions = this.push(id, d, input.messageType);
        }
        return { sessions };
      }
      case 'dump': {
        // Writes <dir>/<collectionID>.json.gz (or the given file) with Node's gzip.
        const record = this.collection(id).dump(input.dumpVersion);
        let file = input.file;
        if (!file) {
          if (!input.dir) throw new Error('dump needs a dir or a file');
          if (id.includes('/') || id.includes('..') || id.includes('\0')) throw new Error('not a plain collection ID');
          file = path.join(input.dir, `${id}.json.gz`);
        }
        const bytes = zlib.gzipSync(Buffer.from(JSON.stringify(record), 'utf8'));
        fs.writeFileSync(file, bytes);
        return { file, bytes: bytes.length, collectionVersion: record.collectionVersion, items: record.changes.length };
      }
      default:
        return undefined;
    }
  }
}

function isObjectText(text) {
  if (typeof text !== 'string') return false;
  try {
    const v = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  } catch (e) {
    return false;
  }
}

module.exports = { CollectionsService, INITIAL_VERSION };
