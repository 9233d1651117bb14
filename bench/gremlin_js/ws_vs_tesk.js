// Queries per second of g.V(id) and g.V(id).out().count() against a running
// korvanedb: through the official Gremlin JavaScript driver over WebSocket (script
// and bytecode requests), and as TESK query frames over TCP from the same process,
// with 1 and 8 connections, one request in flight per connection.
//
//   node ws_vs_tesk.js <port> [seconds per figure, default 3]
//
// Builds its graph first in the database "local" when it is empty: 1,000 vertices
// with 10 out-edges each. Run through bench/gremlin_js/run.sh.
'use strict';

const net = require('node:net');
const gremlin = require('gremlin');

const { Client, DriverRemoteConnection } = gremlin.driver;
const { traversal } = gremlin.process.AnonymousTraversalSource;

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] || 3);
const url = `ws://127.0.0.1:${port}/gremlin`;
const kVertices = 1000;
const kEdgesPerVertex = 10;

// ---- a minimal TESK client: query frames, replies read up to end or error ----
class TeskClient {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    socket.setNoDelay(true);
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.drain();
    });
  }
  static connect() {
    return new Promise((resolve, reject) => {
      const socket = net.connect(port, '127.0.0.1', () => resolve(new TeskClient(socket)));
      socket.on('error', reject);
    });
  }
  drain() {
    while (this.buffer.length >= 28) {
      const size = 28 + this.buffer.readUInt16BE(22) + this.buffer.readUInt32BE(24);
      if (this.buffer.length < size) return;
      const type = this.buffer[5];
      this.buffer = this.buffer.subarray(size);
      if ((type === 6 || type === 7) && this.waiting) {
        const done = this.waiting;
        this.waiting = null;
        done();
      }
    }
  }
  query(script) {
    const payload = Buffer.from(script, 'utf8');
    const header = Buffer.alloc(28);
    header.write('TESK', 0, 'latin1');
    header[4] = 3;
    header[5] = 0;
    header.writeUInt16BE(0, 22);
    header.writeUInt32BE(payload.length, 24);
    return new Promise((resolve) => {
      this.waiting = resolve;
      this.socket.write(Buffer.concat([header, payload]));
    });
  }
  close() {
    this.socket.destroy();
  }
}

async function buildGraph() {
  const c = new Client(url, { traversalSource: 'local' });
  const [count] = (await c.submit('g.V().count()')).toArray();
  if (count < kVertices) {
    for (let done = 0; done < kVertices; done += 100) {
      const ones = Array.from({ length: 100 }, () => 1).join(',');
      await c.submit(`g.inject(${ones}).addV('item')`);
    }
    const ids = (await c.submit('g.V().id()')).toArray();
    for (let i = 0; i < ids.length; i += 1) {
      const targets = Array.from({ length: kEdgesPerVertex }, (_, k) => ids[(i * 7 + k * 13 + 1) % ids.length]);
      await c.submit(`g.V(${targets.join(',')}).addE('link').from(V(${ids[i]}))`);
    }
  }
  const ids = (await c.submit('g.V().id()')).toArray();
  await c.close();
  return ids;
}

async function measure(connections, makeWorker) {
  const workers = await Promise.all(Array.from({ length: connections }, () => makeWorker()));
  const end = Date.now() + seconds * 1000;
  let total = 0;
  await Promise.all(
    workers.map(async (w) => {
      let i = 0;
      while (Date.now() < end) {
        await w.run(i);
        i += 1;
        total += 1;
      }
    }),
  );
  await Promise.all(workers.map((w) => w.close()));
  return total / seconds;
}

async function main() {
  const ids = await buildGraph();
  const pick = (i) => ids[(i * 7919) % ids.length];
  const queries = {
    'g.V(id)': (id) => `g.V(${id})`,
    'g.V(id).out().count()': (id) => `g.V(${id}).out().count()`,
  };
  const bytecode = {
    'g.V(id)': (g, id) => g.V(id).toList(),
    'g.V(id).out().count()': (g, id) => g.V(id).out().count().next(),
  };
  console.log(`graph: ${ids.length} vertices, ${kEdgesPerVertex} out-edges each; ${seconds} s per figure`);
  for (const [name, script] of Object.entries(queries)) {
    for (const connections of [1, 8]) {
      const ws = await measure(connections, async () => {
        const c = new Client(url, { traversalSource: 'local' });
        await c.open();
        return { run: (i) => c.submit(script(pick(i))), close: () => c.close() };
      });
      const wsBytecode = await measure(connections, async () => {
        const remote = new DriverRemoteConnection(url, { traversalSource: 'local' });
        const g = traversal().withRemote(remote);
        return { run: (i) => bytecode[name](g, pick(i)), close: () => remote.close() };
      });
      const tesk = await measure(connections, async () => {
        const c = await TeskClient.connect();
        return { run: (i) => c.query(script(pick(i))), close: () => c.close() };
      });
      console.log(
        `${name.padEnd(24)} ${String(connections).padStart(2)} conn: ` +
          `WebSocket eval ${ws.toFixed(0).padStart(7)} q/s, ` +
          `WebSocket bytecode ${wsBytecode.toFixed(0).padStart(7)} q/s, ` +
          `TESK ${tesk.toFixed(0).padStart(7)} q/s`,
      );
    }
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
