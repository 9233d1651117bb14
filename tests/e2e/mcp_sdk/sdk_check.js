// Drives korvanedb-mcp with the official MCP TypeScript SDK over standard input and
// output, as an assistant's host does: initialize, list the tools, call one, ping,
// and close; the server must then end with status 0.
//
//   node sdk_check.js <korvanedb-mcp> <data folder>
//
// Prints one line per check; exits 1 when any check failed.
'use strict';

const assert = require('node:assert/strict');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError } = require('@modelcontextprotocol/sdk/types.js');

const [program, dataDir] = process.argv.slice(2);
let failed = 0;

async function check(name, run) {
  try {
    await run();
    console.log(`ok ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAILED ${name}: ${error && error.stack ? error.stack : error}`);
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

  await check('callTool without a worker is a named error', async () => {
    await assert.rejects(
      client.callTool({ name: 'memory_save', arguments: { name: 'Ann', type: 'Person', body: 'b' } }),
      (error) => error instanceof McpError && error.code === -32601);
  });

  await check('ping', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  await check('close ends the server with status 0', async () => {
    const child = transport._process;
    assert.ok(child, 'the transport has its process');
    const exited = new Promise((resolve) => {
      if (child.exitCode !== null) resolve(child.exitCode);
      else child.once('exit', (code) => resolve(code));
    });
    await client.close();
    assert.equal(await exited, 0);
    assert.match(serverLog, /info\(mcp\): Stdin closed \(EOF\), exiting\./);
  });
}

main().then(() => {
  process.exit(failed === 0 ? 0 : 1);
}, (error) => {
  console.log(`FAILED: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
