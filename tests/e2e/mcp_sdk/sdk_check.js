// Drives korvanedb-mcp with the official MCP TypeScript SDK over standard input and
// output, as an assistant's host does: initialize, list the tools, the memory tools'
// main road (searches whatever the letter case, calls without arguments and text the
// server must refuse among them), ping
// and close (the server must then end with status 0); then a second start on the same
// folder finds the memory again; then, on a document memory of its
// own, about links and notes on concepts and sections.
//
//   node sdk_check.js <korvanedb-mcp> <data folder>
//
// Prints one line per check; exits 1 when any check failed.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError } = require('@modelcontextprotocol/sdk/types.js');

const [program, dataDir] = process.argv.slice(2);
const { check, exitStatus } = require('./checks.js');

// The note tools: a note on a memory, listed with its target, ticked off and listed
// by status.
async function noteChecks(tool, text) {
  let noteId = 0;
  await check('note_add on a memory', async () => {
    const answer = await tool('note_add', { text: '  Ask Ada\nabout the plan  ', about: { memory: 'Ada' } });
    assert.equal(answer.isError, false);
    const added = JSON.parse(answer.content[0].text);
    noteId = added.id;
    assert.ok(Number.isInteger(noteId), answer.content[0].text);
    assert.equal(answer.content[0].text,
      `{"id":${noteId},"title":"Ask Ada","author":"assistant","attached_to":{"kind":"memory","name":"Ada"},"truncated":false}`);
    assert.deepEqual(await tool('note_add', { text: 'x', about: { memory: 'Nobody' } }),
      text('{"error":"That memory node was not found; nothing was written"}', true));
  });

  await check('note_list and note_done', async () => {
    const listed = JSON.parse((await tool('note_list', { status: 'open' })).content[0].text);
    assert.equal(listed.count, 1);
    assert.deepEqual(listed.notes[0].target, { kind: 'memory', name: 'Ada' });
    assert.equal(listed.notes[0].text, 'Ask Ada\nabout the plan');
    const done = await tool('note_done', { id: noteId });
    const doneAt = JSON.parse(done.content[0].text).done_at;
    assert.deepEqual(done, text(`{"id":${noteId},"done":true,"done_at":${doneAt}}`));
    assert.deepEqual(await tool('note_done', { id: noteId }), done);
    assert.deepEqual(await tool('note_list', { status: 'open' }), text('{"count":0,"notes":[]}'));
    const finished = JSON.parse((await tool('note_list', { status: 'done' })).content[0].text);
    assert.deepEqual([finished.count, finished.notes[0].done_at], [1, doneAt]);
  });
}

// About links and notes on a document memory: a program with --rag-folder over a
// folder of its own reads a.md, then a memory is linked to the concept it reported,
// memory_context shows that concept's sections, and notes attach to a concept and a
// section. A file of bytes that are no UTF-8 is split promptly.
async function documentAboutChecks() {
  const os = require('node:os');
  const path = require('node:path');
  const docs = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-docs-')));
  const memoryDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-memory-'));
  const aPath = path.join(docs, 'a.md');
  fs.writeFileSync(aPath, `# Intro\n${'a'.repeat(200)}\n# Use\n${'b'.repeat(200)}\n`);
  const binPath = path.join(docs, 'bin.txt');
  fs.writeFileSync(binPath, Buffer.alloc(7000, 0x80));
  const client = new Client({ name: 'korvanedb-e2e', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: program,
    args: ['--data-dir', memoryDir, '--rag-folder', docs],
    stderr: 'pipe',
  });
  const tool = async (name, args) => client.callTool({ name, arguments: args });
  const json = async (name, args) => JSON.parse((await tool(name, args)).content[0].text);
  try {
    await client.connect(transport);
    await check('a document is read and reported', async () => {
      const begun = await json('rag_begin_document', { path: aPath });
      assert.equal(begun.status, 'ready');
      await json('rag_read_sections', { path: aPath, count: 20 });
      const submitted = await json('rag_submit_concepts', {
        path: aPath, hash: begun.hash, extractor: 'e2e',
        sections: [{ index: 0, summary: 's', concepts: ['Alpha'] }, { index: 1, summary: 's', concepts: ['Alpha'] }],
      });
      assert.equal(submitted.status, 'complete');
    });

    await check('memory_save links a memory to its concepts', async () => {
      assert.deepEqual(await tool('memory_save', { name: 'Ada', type: 'p', about: ['the alpha', 'Nope'] }),
        { content: [{ type: 'text', text: '{"message":"Entity saved.","about":{"linked":["Alpha"],"unresolved":["Nope"]}}' }], isError: false });
    });

    await check('memory_context shows the sections of the linked concepts', async () => {
      const answer = await tool('memory_context', { name: 'Ada' });
      assert.equal(answer.isError, false);
      assert.ok(answer.content[0].text.startsWith(
        '{"entity":{"name":"Ada","type":"p","body":""},"neighbors":[],"edges":[],"about":[{"concept":"Alpha","sections":['),
        answer.content[0].text);
      const about = JSON.parse(answer.content[0].text).about;
      assert.deepEqual(about[0].sections.map((s) => [s.path, s.index, s.title]),
        [[aPath, 0, 'Intro'], [aPath, 1, 'Use']]);
    });

    await check('notes attach to a concept and a section', async () => {
      const onConcept = await json('note_add', { text: 'Check alpha', about: { concept: 'alpha' } });
      assert.deepEqual(onConcept.attached_to, { kind: 'concept', name: 'Alpha' });
      const onSection = await json('note_add', { text: 'Reread', about: { section: { path: aPath, index: 1 } } });
      assert.deepEqual(onSection.attached_to, { kind: 'section', path: aPath, index: 1, title: 'Use' });
      const listed = await json('note_list', { about: { concept: 'Alpha' } });
      assert.deepEqual([listed.count, listed.notes[0].id], [1, onConcept.id]);
    });

    // A split that never ended would leave the request unanswered (the client's own
    // request deadline then fails the check).
    await check('bytes that are no UTF-8 are split', async () => {
      const begun = await json('rag_begin_document', { path: binPath });
      assert.equal(begun.status, 'ready');
    });
  } finally {
    await client.close();
    fs.rmSync(docs, { recursive: true, force: true });
    fs.rmSync(memoryDir, { recursive: true, force: true });
  }
}

// Replies that would pass what this client reads (10 MiB) on a memory of its own:
// a list of large bodies comes in pages of previews that together hold every memory,
// a body is cut with a notice and read on by its offsets, and a body that could not
// come back whole is refused by name. The session stays usable throughout.
async function largeReplyChecks() {
  const os = require('node:os');
  const path = require('node:path');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-large-'));
  const client = new Client({ name: 'korvanedb-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: program, args: ['--data-dir', folder], stderr: 'pipe',
  }));
  const tool = async (name, args) => client.callTool({ name, arguments: args });
  try {
    // 1 MiB of quotes is 4 MiB once escaped twice: two such rows to a page at most.
    const quotes = '"'.repeat(1 << 20);
    const names = [];
    await check('large bodies are saved', async () => {
      for (let i = 0; i < 7; ++i) {
        names.push(`big${i}`);
        const saved = await tool('memory_save', { name: `big${i}`, type: 'big', body: quotes });
        assert.equal(saved.isError, false, saved.content[0].text);
      }
    });

    // The whole body of `name`, read from each body_next_offset on.
    const readWhole = async (name) => {
      let body = '';
      let offset = 0;
      for (;;) {
        const entity = JSON.parse((await tool('memory_context', { name, body_offset: offset })).content[0].text).entity;
        body += entity.body;
        if (entity.body_next_offset === undefined) return body;
        assert.match(entity.notice, /body_offset=/);
        offset = entity.body_next_offset;
      }
    };

    await check('memory_list answers pages that together list every memory', async () => {
      const listed = [];
      let offset = 0;
      let pages = 0;
      for (;;) {
        const answer = await tool('memory_list', { type: 'big', offset, limit: 2 });
        assert.equal(answer.isError, false);
        const page = JSON.parse(answer.content[0].text);
        assert.ok(page.results.length > 0);
        for (const row of page.results) {
          assert.equal(row.body[0], quotes.slice(0, 1024));
          assert.equal(row.body_bytes, quotes.length);
          assert.match(row.notice, /memory_context/);
          listed.push(row.name[0]);
        }
        ++pages;
        if (page.next_offset === undefined) break;
        assert.match(page.notice, /offset=/);
        offset = page.next_offset;
      }
      assert.deepEqual(listed.sort(), names);
      assert.ok(pages >= 4, `${pages} pages`);
    });

    await check('memory_context cuts a body with a notice and reads on by its offset', async () => {
      const body = 'é'.repeat(1000);  // 2,000 bytes
      await tool('memory_save', { name: 'accents', type: 't', body });
      const first = JSON.parse((await tool('memory_context', { name: 'accents', max_bytes: 1001 })).content[0].text);
      assert.equal(first.entity.body, 'é'.repeat(500));
      assert.equal(first.entity.body_bytes, 2000);
      assert.equal(first.entity.body_next_offset, 1000);
      assert.match(first.entity.notice, /body_offset=1000/);
      const rest = JSON.parse((await tool('memory_context', { name: 'accents', body_offset: 1000 })).content[0].text);
      assert.equal(first.entity.body + rest.entity.body, body);
      assert.equal(rest.entity.body_next_offset, undefined);
      assert.equal(await readWhole('big0'), quotes);
    });

    await check('a body that could not come back whole is refused by name', async () => {
      const refused = await tool('memory_save', { name: 'huge', type: 't', body: quotes.repeat(3) });
      assert.equal(refused.isError, true);
      assert.ok(refused.content[0].text.startsWith('{"error": "Save failed: BodyTooLarge (the body takes '),
        refused.content[0].text);
      assert.deepEqual(await client.ping(), {});
    });
  } finally {
    await client.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

async function main() {
  const transport = new StdioClientTransport({
    command: program,
    args: ['--data-dir', dataDir],
    stderr: 'pipe',
  });
  let serverLog = '';
  transport.stderr.on('data', (chunk) => { serverLog += chunk.toString(); });
  const client = new Client({ name: 'korvanedb-e2e', version: '1.0.0' });

  await check('initialize', async () => {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'korvanedb-mcp', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    const instructions = client.getInstructions();
    assert.ok(instructions.startsWith('## KorvaneDB Memory Server — Usage Guide\n'));
    assert.equal(instructions.split('\n').length, 29);
  });

  await check('listTools', async () => {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 21);
    assert.equal(tools[0].name, 'memory_save');
    assert.deepEqual(tools.slice(-3).map((t) => t.name), ['note_add', 'note_list', 'note_done']);
    for (const tool of tools) {
      assert.equal(typeof tool.description, 'string', tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(typeof tool.inputSchema.properties, 'object', tool.name);
    }
  });

  // The memory tools' main road, each answer as the SDK hands it to the caller.
  const tool = async (name, args) => client.callTool({ name, arguments: args });
  const text = (body, isError = false) => ({ content: [{ type: 'text', text: body }], isError });
  const noStamps = (body) => body.replace(/"last_accessed":\[?\d+\]?/g, '"last_accessed":T');

  await check('memory_save', async () => {
    assert.deepEqual(await tool('memory_save', { name: 'Ada', type: 'person', body: 'hello' }),
      text('{"message": "Entity saved."}'));
  });

  await check('memory_save_batch refuses an unknown endpoint and writes nothing', async () => {
    assert.deepEqual(await tool('memory_save_batch', {
      entities: [{ name: 'Ghost', type: 't' }],
      relations: [{ source: 'Ghost', target: 'Zed', relation: 'r' }],
    }), text('{"error": "Relation endpoint \'Zed\' is not in this batch or in memory; nothing was written."}', true));
    assert.deepEqual(await tool('memory_search', { query: 'Ghost' }), text('{"results":[]}'));
    assert.deepEqual(await tool('memory_save_batch', {
      entities: [{ name: 'Bob', type: 'person', body: 'builder' }, { name: 'Kv', type: 'project' }],
      relations: [{ source: 'Bob', target: 'Kv', relation: 'works_on' }],
    }), text('{"message": "2 of 2 entities saved, 1 of 1 relations created."}'));
  });

  await check('memory_relate with properties, memory_edges', async () => {
    assert.deepEqual(await tool('memory_relate', {
      source: 'Ada', target: 'Bob', relation: 'knows', properties: { since: 2020, p: -5 },
    }), text('{"message": "Relationship created."}'));
    assert.deepEqual(await tool('memory_edges', { name: 'Ada' }),
      text('{"entity":"Ada","found":true,"edges":[{"relation":"knows","direction":"out","name":"Bob","type":"person","edge_properties":{"weight":1,"since":2020,"p":-5}}]}'));
  });

  await check('memory_context', async () => {
    const answer = await tool('memory_context', { name: 'Ada' });
    assert.equal(answer.isError, false);
    assert.equal(noStamps(answer.content[0].text),
      '{"entity":{"name":"Ada","type":"person","body":"hello"},' +
      '"neighbors":[{"name":["Bob"],"type":["person"],"body":["builder"],"chunk_count":[1],"access_count":[1],"last_accessed":T}],' +
      '"edges":[{"relation":"knows","direction":"out","name":"Bob","type":"person","edge_properties":{"weight":1,"since":2020,"p":-5}}]}');
  });

  await check('memory_search and memory_list', async () => {
    const found = await tool('memory_search', { query: 'Bo' });
    assert.equal(noStamps(found.content[0].text),
      '{"results":[{"name":["Bob"],"type":["person"],"body":["builder"],"chunk_count":[1],"access_count":[1],"last_accessed":T}]}');
    const listed = JSON.parse((await tool('memory_list', { type: 'person' })).content[0].text);
    assert.deepEqual(listed.results.map((row) => row.name[0]), ['Ada', 'Bob']);
  });

  await check('memory_hottest', async () => {
    const hot = JSON.parse((await tool('memory_hottest', {})).content[0].text);
    // Ada was read once more than the others, which tie.
    assert.deepEqual([hot.results[0].name, hot.results[0].access_count], ['Ada', 2]);
    assert.deepEqual(hot.results.map((row) => row.name).sort(), ['Ada', 'Bob', 'Kv']);
  });

  await check('memory_supersede and memory_relabel', async () => {
    assert.deepEqual(await tool('memory_supersede', { name: 'Kv', type: 'archived' }),
      text('{"message": "Entity superseded."}'));
    assert.deepEqual(await tool('memory_list', { type: 'archived' }).then((a) => JSON.parse(a.content[0].text).results.length), 1);
    // The program's databases keep labels: the engine's refusal is the answer.
    assert.deepEqual(await tool('memory_relabel', { name: 'Kv', label: 'Project' }),
      text('{"error":"LabelsAreFinal"}', true));
  });

  await check('memory_forget', async () => {
    assert.deepEqual(await tool('memory_forget', { name: 'Bob' }), text('{"message": "Entity forgotten."}'));
    assert.deepEqual(await tool('memory_search', { query: 'Bob' }), text('{"results":[]}'));
    assert.deepEqual(await tool('memory_edges', { name: 'Ada' }),
      text('{"entity":"Ada","found":true,"edges":[]}'));
  });

  // Names are found whatever the letter case of the query, through both search tools
  // (federation_search is what a central answers a peer's memory_fetch with).
  await check('memory_search and federation_search ignore letter case', async () => {
    for (const name of ['Ada Lovelace', '\u00c9mile Borel']) {
      assert.deepEqual(await tool('memory_save', { name, type: 'mathematician' }),
        text('{"message": "Entity saved."}'));
    }
    const cases = [
      ['lovelace', ['Ada Lovelace']],
      ['LOVELACE', ['Ada Lovelace']],
      ['ada LOVE', ['Ada Lovelace']],
      ['\u00c9MILE', ['\u00c9mile Borel']],
      ['\u00e9mile', ['\u00c9mile Borel']],
      ['LOVELACES', []],
    ];
    for (const search of ['memory_search', 'federation_search']) {
      for (const [query, names] of cases) {
        const answer = await tool(search, { query });
        assert.equal(answer.isError, false, `${search} ${query}`);
        assert.deepEqual(JSON.parse(answer.content[0].text).results.map((row) => row.name[0]), names,
          `${search} ${query}: ${answer.content[0].text}`);
      }
    }
    for (const name of ['Ada Lovelace', '\u00c9mile Borel']) {
      assert.deepEqual(await tool('memory_forget', { name }), text('{"message": "Entity forgotten."}'));
    }
  });

  await check('memory_query is refused', async () => {
    assert.deepEqual(await tool('memory_query', {}),
      text('{"error": "memory_query is currently disabled"}', true));
  });

  await check('a call without arguments is the call with {}', async () => {
    const listed = await client.callTool({ name: 'memory_list' });
    assert.equal(listed.isError, false);
    assert.ok(JSON.parse(listed.content[0].text).results.some((row) => row.name[0] === 'Ada'),
      listed.content[0].text);
    assert.deepEqual(await client.callTool({ name: 'memory_save' }),
      text('{"error": "Missing \'name\' argument"}', true));
  });

  await check('a lone surrogate is refused with the request\'s own id', async () => {
    // JSON.stringify writes it as the escape "\ud800": valid JSON, text no UTF-8 holds.
    await assert.rejects(tool('memory_save', { name: 'Lone\ud800', type: 't' }),
      (error) => error instanceof McpError && error.code === -32602);
    assert.deepEqual(await tool('memory_search', { query: 'Lone' }), text('{"results":[]}'));
  });

  await check('a type that is no string is refused', async () => {
    for (const type of [5, null]) {
      assert.deepEqual(await tool('memory_list', { type }),
        text('{"error": "\'type\' must be a string"}', true));
    }
  });

  await check('logic_prove with the real solver', async () => {
    if (!fs.existsSync('/usr/bin/z3')) {
      console.log('skip logic_prove: z3 is not installed');
      return;
    }
    assert.deepEqual(await tool('logic_prove', { script: '(declare-const x Int)(assert (> x 2))(check-sat)' }),
      text('sat\n'));
    assert.deepEqual(await tool('logic_prove', { script: '(declare-const x Int)(assert (> x 2))(assert (< x 1))(check-sat)' }),
      text('unsat\n'));
  });

  await noteChecks(tool, text);

  await check('an unknown tool is a JSON-RPC error', async () => {
    await assert.rejects(client.callTool({ name: 'memory_lists', arguments: {} }),
      (error) => error instanceof McpError && error.code === -32601);
  });

  await check('ping', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  await check('the end of its input ends the server with status 0', async () => {
    const child = transport._process;
    assert.ok(child, 'the transport has its process');
    const exited = new Promise((resolve) => {
      if (child.exitCode !== null) resolve(child.exitCode);
      else child.once('exit', (code) => resolve(code));
    });
    // What the client's close() does first; close() itself sends SIGTERM to a server
    // that has not ended 2 s later, which a busy machine can make it miss. The wait
    // here is bounded by the suite's hang guard instead.
    child.stdin.end();
    assert.equal(await exited, 0);
    await client.close();
    assert.match(serverLog, /info\(mcp\): Stdin closed \(EOF\), exiting\./);
  });

  // A second start on the same folder finds the memory again.
  await check('the memory outlives a restart', async () => {
    const again = new Client({ name: 'korvanedb-e2e', version: '1.0.0' });
    const restarted = new StdioClientTransport({ command: program, args: ['--data-dir', dataDir], stderr: 'pipe' });
    await again.connect(restarted);
    try {
      const answer = await again.callTool({ name: 'memory_context', arguments: { name: 'Ada' } });
      assert.equal(answer.isError, false);
      assert.ok(answer.content[0].text.startsWith(
        '{"entity":{"name":"Ada","type":"person","body":"hello"},"neighbors":[],"edges":[]'), answer.content[0].text);
      const gone = await again.callTool({ name: 'memory_search', arguments: { query: 'Bob' } });
      assert.equal(gone.content[0].text, '{"results":[]}');
    } finally {
      await again.close();
    }
  });

  await largeReplyChecks();
  await documentAboutChecks();
}

main().then(() => {
  process.exit(exitStatus());
}, (error) => {
  console.log(`FAILED: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
