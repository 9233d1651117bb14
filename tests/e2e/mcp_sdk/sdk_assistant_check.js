// What an assistant meets in daily use, through the official MCP SDK over standard
// input and output: replies it can read (a list of 2,006 memories, 10,000 small ones,
// a hub of 300 relations: each reply within the default budget, and every row and
// every byte of every body reached by following the pages and the notices), "not
// found" for a name no memory has, names found by their own text (locally and through
// a central server), wrong arguments refused by name, a --remote engine that stops
// answering, and errors that say what to do.
//
//   node sdk_assistant_check.js <korvanedb-mcp> <korvanedb> [measure]
//
// With "measure" only the three replies' sizes are printed ("size <case> <bytes>"),
// for any build of the program. Prints one line per check; exits 1 when any failed.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError } = require('@modelcontextprotocol/sdk/types.js');
const { check, exitStatus } = require('./checks.js');

const [program, korvanedb, mode] = process.argv.slice(2);
const measureOnly = mode === 'measure';
const BUDGET = 256 * 1024;
const PREVIEW = 1024;
// Long calls (a batch of many memories, a list over them) under a loaded machine.
const LONG = { timeout: 600000 };

function tempFolder(what) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `korvane-${what}-`));
}

// One korvanedb-mcp over a folder of its own, driven by the SDK client.
async function session(args, run, folder = tempFolder('assistant')) {
  const transport = new StdioClientTransport({
    command: program,
    args: ['--data-dir', folder, '--cert-dir', path.join(folder, 'no-certs'), ...args],
    stderr: 'pipe',
  });
  let log = '';
  transport.stderr.on('data', (chunk) => { log += chunk.toString(); });
  const client = new Client({ name: 'korvanedb-e2e', version: '1.0.0' });
  await client.connect(transport);
  const tool = async (name, args, options = LONG) =>
    client.callTool({ name, arguments: args }, undefined, options);
  try {
    return await run({ client, tool, folder, log: () => log });
  } finally {
    await client.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The bytes the reply line takes: the result in its envelope, as the server writes it.
function replyBytes(result) {
  return Buffer.byteLength(JSON.stringify({ jsonrpc: '2.0', id: 0, result }));
}

function json(answer) {
  assert.equal(answer.isError, false, answer.content[0].text.slice(0, 300));
  return JSON.parse(answer.content[0].text);
}

function text(body, isError = false) {
  return { content: [{ type: 'text', text: body }], isError };
}

// A body of about `bytes` bytes: words, quotes, line breaks and letters beyond ASCII,
// different for each seed.
function bodyOf(seed, bytes) {
  const words = ['memory', 'é', '"quoted"', 'line\n', 'tab\t', 'Ωmega', '€uro', 'plain', "it's", '\\'];
  const parts = [`${seed}:`];
  let size = Buffer.byteLength(parts[0]);
  let i = seed;
  while (size < bytes) {
    const word = ` ${words[i % words.length]}`;
    parts.push(word);
    size += Buffer.byteLength(word);
    i = (i * 7 + 3) % 1000003;
  }
  return parts.join('');
}

// The whole body of `name`, read by memory_context from each body_next_offset on;
// every reply within the budget, and each offset past the one before.
async function readWhole(tool, name) {
  const parts = [];
  let offset = 0;
  for (;;) {
    const answer = await tool('memory_context', { name, body_offset: offset });
    assert.ok(replyBytes(answer) <= BUDGET, `${name} at ${offset}: ${replyBytes(answer)} bytes`);
    const entity = json(answer).entity;
    parts.push(Buffer.from(entity.body));
    if (entity.body_next_offset === undefined) break;
    assert.ok(entity.body_next_offset > offset, `${name}: ${entity.body_next_offset} after ${offset}`);
    assert.match(entity.notice, /memory_context/);
    offset = entity.body_next_offset;
  }
  return Buffer.concat(parts).toString();
}

// Every row of a list, page by page, each page within the budget; a row whose body
// was cut is read on by memory_context; gives name -> whole body.
async function walkList(tool, args) {
  const found = new Map();
  let offset = 0;
  for (;;) {
    const answer = await tool('memory_list', { ...args, offset });
    assert.ok(replyBytes(answer) <= BUDGET, `page at ${offset}: ${replyBytes(answer)} bytes`);
    const page = json(answer);
    assert.ok(page.results.length > 0);
    for (const row of page.results) {
      const name = row.name[0];
      assert.ok(!found.has(name), `${name} twice`);
      let body = row.body ? row.body[0] : '';
      if (row.body_bytes !== undefined) {
        assert.ok(Buffer.byteLength(body) <= PREVIEW, name);
        assert.match(row.notice, /memory_context/);
        body = await readWhole(tool, name);
        assert.equal(Buffer.byteLength(body), row.body_bytes, name);
      }
      found.set(name, body);
    }
    if (page.next_offset === undefined) break;
    assert.match(page.notice, /offset=/);
    offset = page.next_offset;
  }
  return found;
}

async function saveAll(tool, entities, relations = []) {
  for (let i = 0; i < entities.length; i += 100) {
    const batch = { entities: entities.slice(i, i + 100) };
    if (i + 100 >= entities.length && relations.length > 0) batch.relations = relations;
    const answer = await tool('memory_save_batch', batch);
    assert.equal(answer.isError, false, answer.content[0].text);
  }
}

async function replyChecks() {
  const sizes = {};

  // 2,006 memories: 2,000 notes of about 3.5 KB and six documents of 1 MiB and more.
  await session([], async ({ tool }) => {
    const saved = new Map();
    const notes = [];
    for (let i = 0; i < 2000; ++i) {
      notes.push({ name: `note ${i}`, type: 'note', body: bodyOf(i, 3500) });
      saved.set(`note ${i}`, notes[i].body);
    }
    await saveAll(tool, notes);
    for (let j = 0; j < 6; ++j) {
      const body = bodyOf(5000 + j, (1 << 20) + j * 100000);
      saved.set(`doc ${j}`, body);
      assert.equal((await tool('memory_save', { name: `doc ${j}`, type: 'doc', body })).isError, false);
    }
    sizes.list2006 = replyBytes(await tool('memory_list', {}));
    if (measureOnly) return;
    await check('a list of 2,006 memories: every page within the budget, every byte reached', async () => {
      const found = await walkList(tool, {});
      assert.equal(found.size, 2006);
      for (const [name, body] of saved) assert.equal(found.get(name), body, name);
    });
    await check('a row limit ends the page', async () => {
      const page = json(await tool('memory_list', { type: 'doc', limit: 2 }));
      assert.deepEqual(page.results.map((row) => row.name[0]), ['doc 0', 'doc 1']);
      assert.equal(page.next_offset, 2);
    });
  });

  // 10,000 small memories.
  await session([], async ({ tool }) => {
    const small = [];
    for (let i = 0; i < 10000; ++i) small.push({ name: `m${i}`, type: 't', body: `small body ${i}` });
    await saveAll(tool, small);
    sizes.list10k = replyBytes(await tool('memory_list', {}));
    if (measureOnly) return;
    await check('10,000 small memories come in pages within the budget', async () => {
      const found = await walkList(tool, {});
      assert.equal(found.size, 10000);
      for (const entity of small) assert.equal(found.get(entity.name), entity.body);
    });
  });

  // A hub with 300 relations to memories of 5 KB bodies (every tenth of 12 KB).
  await session([], async ({ tool }) => {
    const saved = new Map();
    const entities = [{ name: 'Hub', type: 'hub', body: bodyOf(1, 2000) }];
    const relations = [];
    for (let i = 0; i < 300; ++i) {
      const body = bodyOf(100 + i, i % 10 === 0 ? 12000 : 5000);
      entities.push({ name: `n${i}`, type: 't', body });
      saved.set(`n${i}`, body);
      relations.push(i % 3 === 0 ? { source: `n${i}`, target: 'Hub', relation: 'cites' }
        : { source: 'Hub', target: `n${i}`, relation: 'links' });
    }
    await saveAll(tool, entities, relations);
    const answer = await tool('memory_context', { name: 'Hub' });
    sizes.hub300 = replyBytes(answer);
    if (measureOnly) return;
    await check('a hub of 300 relations: its context within the budget, every neighbour reached', async () => {
      assert.ok(sizes.hub300 <= BUDGET, `${sizes.hub300} bytes`);
      const context = json(answer);
      assert.equal(context.entity.body, entities[0].body);
      const shown = context.neighbors.length;
      assert.ok(shown > 0);
      assert.equal(shown + (context.neighbors_left_out || 0), 300);
      for (const row of context.neighbors) {
        if (row.body_bytes !== undefined) {
          assert.ok(Buffer.byteLength(row.body[0]) <= PREVIEW);
          assert.match(row.notice, /memory_context/);
        }
      }
      if (context.neighbors_left_out || context.edges_left_out) assert.match(context.notice, /memory_edges/);
      const names = new Set();
      let offset = 0;
      for (;;) {
        const edges = await tool('memory_edges', { name: 'Hub', offset });
        assert.ok(replyBytes(edges) <= BUDGET);
        const page = json(edges);
        for (const edge of page.edges) names.add(edge.name);
        if (page.next_offset === undefined) break;
        offset = page.next_offset;
      }
      assert.equal(names.size, 300);
      for (const name of names) assert.equal(await readWhole(tool, name), saved.get(name), name);
    });
  });

  for (const [name, bytes] of Object.entries(sizes)) console.log(`size ${name} ${bytes}`);
  if (measureOnly) return;
  await check('the three replies stay within the default budget', async () => {
    for (const [name, bytes] of Object.entries(sizes)) assert.ok(bytes <= BUDGET, `${name}: ${bytes}`);
  });
}

const search = ' memory_search finds memories by part of their name.';

// Names holding quotes and percent signs, each found by its own text (never by the
// percent encoding the first is stored in).
const nameCases = [
  ['and "', ['Both \' and "']],
  ['Both \'', ['Both \' and "']],
  ['\'', ['Both \' and "']],
  ['%27', ['%%Both %27 and %22']],
  ['%22', ['%%Both %27 and %22']],
  ['%%Both %27 and %22', ['%%Both %27 and %22']],
];

async function memoryChecks() {
  const docs = fs.realpathSync(tempFolder('docs'));
  await session(['--rag-folder', docs], async ({ tool, client }) => {
    await check('a name no memory has is answered so', async () => {
      assert.deepEqual(await tool('memory_context', { name: 'Nobody' }),
        text(`{"error": "No memory is named 'Nobody'.${search}"}`, true));
      assert.deepEqual(await tool('memory_forget', { name: 'Nobody' }),
        text(`{"message": "No memory is named 'Nobody'; nothing was forgotten.${search}"}`));
      assert.deepEqual(await tool('memory_supersede', { name: 'Nobody', type: 't' }),
        text(`{"error": "No memory is named 'Nobody'; nothing was changed.${search}"}`, true));
      assert.deepEqual(await tool('memory_save', { name: 'Ada', type: 'person' }), text('{"message": "Entity saved."}'));
      assert.deepEqual(await tool('memory_relate', { source: 'Ada', target: 'Nobody', relation: 'knows' }),
        text(`{"error": "No memory is named 'Nobody' (the relation's target); nothing was written.${search}"}`, true));
      assert.deepEqual(await tool('memory_search', { query: 'Nobody' }), text('{"results":[]}'));
    });

    await check('names are found by their own text', async () => {
      for (const name of ['Both \' and "', '%%Both %27 and %22']) {
        assert.deepEqual(await tool('memory_save', { name, type: 't' }), text('{"message": "Entity saved."}'));
      }
      for (const tool_ of ['memory_search', 'federation_search']) {
        for (const [query, names] of nameCases) {
          const found = json(await tool(tool_, { query })).results.map((row) => row.name[0]);
          assert.deepEqual(found, names, `${tool_} ${query}`);
        }
      }
    });

    await check('wrong arguments are refused by name and write nothing', async () => {
      const refused = [
        ['memory_save', { name: 'a', type: 't', body: 7 }, "'body' must be a string"],
        ['memory_save', { name: '', type: 't' }, "EmptyName: 'name' must not be empty"],
        ['memory_save', { name: 'Ada', type: '' }, "'type' must not be empty"],
        ['memory_save_batch', { entities: [{ name: 'a' }] },
          "entities[0] ('a'): Missing 'type' argument; nothing was written."],
        ['memory_context', { name: 'Ada', max_bytes: 0 }, "'max_bytes' must be a positive integer"],
        ['memory_list', { limit: 0 }, "'limit' must be a positive integer"],
      ];
      for (const [name, args, error] of refused) {
        assert.deepEqual(await tool(name, args), text(`{"error": "${error}"}`, true), name);
      }
      assert.deepEqual(json(await tool('memory_search', { query: 'a' })).results.map((row) => row.name[0]),
        ['Ada', 'Both \' and "', '%%Both %27 and %22']);
      const ada = json(await tool('memory_context', { name: 'Ada' }));
      assert.deepEqual([ada.entity.type, ada.entity.body], ['person', '']);
    });

    await check('a body that steps one character at a time still advances', async () => {
      await tool('memory_save', { name: 'Accents', type: 't', body: 'éé' });
      const first = json(await tool('memory_context', { name: 'Accents', max_bytes: 1 })).entity;
      assert.deepEqual([first.body, first.body_next_offset], ['é', 2]);
    });

    await check('errors say what to do', async () => {
      const quotes = '"'.repeat(5 << 19);
      const tooLarge = await tool('memory_save', { name: 'Huge', type: 't', body: quotes });
      assert.equal(tooLarge.isError, true);
      assert.match(tooLarge.content[0].text, /^\{"error": "Save failed: BodyTooLarge \(the body takes \d+ bytes once escaped for a reply, over the \d+ a body may take;/);
      const relative = await tool('rag_begin_document', { path: 'notes.md' });
      assert.equal(relative.isError, true);
      assert.equal(relative.content[0].text,
        `{"error": "FileNotFound: no file is at 'notes.md'. A document's path is absolute and inside a document folder (folders: ${docs}), as rag_list_documents lists it; a memory note's is memory:<note name>."}`);
      await assert.rejects(client.callTool({ name: 'memory_lists', arguments: {} }),
        (error) => error instanceof McpError && error.code === -32601 &&
          error.message.includes("no tool is named 'memory_lists'"));
    });
  });
  fs.rmSync(docs, { recursive: true, force: true });
}

// A central server (korvanedb-mcp over HTTP on this machine) and a peer that shares to
// it and fetches from it: the peer finds names by their own text there too.
async function federationChecks() {
  const centralFolder = tempFolder('central');
  const central = spawn(program, ['--data-dir', centralFolder, '--http-port', '0',
    '--cert-dir', path.join(centralFolder, 'no-certs')], { stdio: ['pipe', 'ignore', 'pipe'] });
  try {
    const port = await new Promise((resolve, reject) => {
      let log = '';
      central.stderr.on('data', (chunk) => {
        log += chunk.toString();
        const found = /HTTP MCP transport listening on [^:\s]+:(\d+)/.exec(log);
        if (found) resolve(Number(found[1]));
      });
      central.once('exit', () => reject(new Error(`the central server ended: ${log}`)));
    });
    await session(['--central', `tcp://127.0.0.1:${port}`], async ({ tool }) => {
      await check('memory_fetch finds names by their own text on the central server', async () => {
        for (const name of ['Both \' and "', '%%Both %27 and %22']) {
          assert.deepEqual(await tool('memory_share', { name, type: 't', body: 'b' }),
            text('{"message": "Entity shared to central."}'));
        }
        for (const [query, names] of nameCases) {
          const fetched = json(await tool('memory_fetch', { query })).results.map((row) => row.name[0]);
          assert.deepEqual(fetched, names, query);
        }
      });
    });
  } finally {
    central.kill('SIGTERM');
    await new Promise((resolve) => { if (central.exitCode !== null) resolve(); else central.once('exit', resolve); });
    fs.rmSync(centralFolder, { recursive: true, force: true });
  }
}

function processState(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
}

async function stopped(pid) {
  while (processState(pid) !== 'T') await new Promise((resolve) => setTimeout(resolve, 10));
}

// korvanedb-mcp --remote against a korvanedb that stops answering (SIGSTOP): ping is
// answered meanwhile, and a call past its deadline answers Timeout naming the engine.
async function remoteChecks() {
  const serverFolder = tempFolder('engine');
  const server = spawn(korvanedb, ['--data-dir', serverFolder, '--port', '0', '--no-socket'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let halted = false;
  try {
    const port = await new Promise((resolve, reject) => {
      let log = '';
      const read = (chunk) => {
        log += chunk.toString();
        const found = /tcp=127\.0\.0\.1:(\d+)/.exec(log);
        if (found) resolve(Number(found[1]));
      };
      server.stdout.on('data', read);
      server.stderr.on('data', read);
      server.once('exit', () => reject(new Error(`korvanedb ended: ${log}`)));
    });
    const remote = `tcp://127.0.0.1:${port}`;
    await session(['--remote', remote, '--remote-timeout', '50'], async ({ tool, client }) => {
      await check('ping is answered while a call waits on a stopped engine', async () => {
        assert.deepEqual(await tool('memory_save', { name: 'Ada', type: 'person' }), text('{"message": "Entity saved."}'));
        process.kill(server.pid, 'SIGSTOP');
        halted = true;
        await stopped(server.pid);
        let answered = false;
        const waiting = tool('memory_list', {}).then((answer) => { answered = true; return answer; });
        assert.deepEqual(await client.ping(), {});
        assert.equal(answered, false);
        process.kill(server.pid, 'SIGCONT');
        halted = false;
        const listed = json(await waiting);
        assert.deepEqual(listed.results.map((row) => row.name[0]), ['Ada']);
      });
    });
    await session(['--remote', remote, '--remote-timeout', '2'], async ({ client }) => {
      await check('a call to a stopped engine answers Timeout naming it, within the client\'s own wait', async () => {
        process.kill(server.pid, 'SIGSTOP');
        halted = true;
        await stopped(server.pid);
        // The SDK's own request timeout (60 s) is left as it is.
        const answer = await client.callTool({ name: 'memory_list', arguments: {} });
        assert.deepEqual(answer, text(`{"error": "Timeout: the engine at ${remote} (--remote) did not answer within 2 s; check that it runs and is not overloaded, then call again."}`, true));
        assert.deepEqual(await client.ping(), {});
        process.kill(server.pid, 'SIGCONT');
        halted = false;
      });
    });
  } finally {
    if (halted) process.kill(server.pid, 'SIGCONT');
    server.kill('SIGTERM');
    await new Promise((resolve) => { if (server.exitCode !== null) resolve(); else server.once('exit', resolve); });
    fs.rmSync(serverFolder, { recursive: true, force: true });
  }
}

async function main() {
  await replyChecks();
  if (measureOnly) return;
  await memoryChecks();
  await federationChecks();
  await remoteChecks();
}

main().then(() => {
  process.exit(exitStatus());
}, (error) => {
  console.log(`FAILED: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
