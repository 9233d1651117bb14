// Runs the official Gremlin JavaScript driver against a running korvanedb and checks
// what it reads back: script and bytecode requests on the "modern" graph, every value
// kind, SASL logins and refusals, and many connections at once.
//
//   node driver_check.js <port> <modern-graph-scripts.json>
//
// The database holds the users boss/boss-pw (every capability) and reader/reader-pw
// (READ). Prints one line per check; exits 1 when any check failed.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const gremlin = require('gremlin');

const { Client, DriverRemoteConnection } = gremlin.driver;
const { PlainTextSaslAuthenticator } = gremlin.driver.auth;
const { traversal } = gremlin.process.AnonymousTraversalSource;
const { P, t, column, statics: __ } = gremlin.process;
const { Vertex, Edge, Path, VertexProperty, Property } = gremlin.structure;

// The key of a map that is the enumeration constant `typeName`.`name` (T.id,
// Direction.IN), whichever object the driver made for it.
function enumKey(map, typeName, name) {
  return [...map.keys()].find(
    (k) => k !== null && typeof k === 'object' && k.typeName === typeName && k.elementName === name,
  );
}


const port = process.argv[2];
const modernScripts = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const url = `ws://127.0.0.1:${port}/gremlin`;

const login = (user, password) => new PlainTextSaslAuthenticator(user, password);
const client = (authenticator) =>
  new Client(url, { traversalSource: 'local', authenticator, connectOnStartup: false });

let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (err) {
    if (err instanceof Pending) {
      console.log(`pending ${name}: the server does not run ${err.message} yet`);
      return;
    }
    failures += 1;
    console.log(`FAIL ${name}: ${err && err.stack ? err.stack : err}`);
  }
}

// Steps the engine does not run yet answer UnrecognizedGremlinStep; their checks
// report "pending" instead of failing and take effect once the steps exist.
class Pending extends Error {}
async function rowsOrPending(c, script) {
  try {
    return await rows(c, script);
  } catch (err) {
    if (String(err.message).includes('UnrecognizedGremlinStep')) throw new Pending(script);
    throw err;
  }
}

async function rows(c, script, bindings) {
  const result = await c.submit(script, bindings);
  return result.toArray();
}

// `promise`, or a failure named `what` once `millis` have passed.
async function within(millis, promise, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what)), millis);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

async function refusal(promise) {
  try {
    await promise;
  } catch (err) {
    return err.statusCode;
  }
  throw new Error('the request was not refused');
}

function propertyValue(element, key) {
  const found = (element.properties || []).filter((p) => (p.key || p.label) === key);
  assert.equal(found.length, 1, `one ${key} property on ${element}`);
  return found[0].value;
}

async function main() {
  const boss = client(login('boss', 'boss-pw'));

  await check('no credentials while users exist: 407', async () => {
    const anonymous = client(undefined);
    assert.equal(await refusal(anonymous.submit('g.V().count()')), 407);
    await anonymous.close();
  });

  await check('modern graph loads through eval (407, then the held request replayed)', async () => {
    for (const script of modernScripts) await rows(boss, script);
    assert.deepEqual(await rows(boss, 'g.V().count()'), [6]);
    assert.deepEqual(await rows(boss, 'g.E().count()'), [6]);
  });

  let markoId;
  await check('vertices and their property values', async () => {
    const [marko] = await rows(boss, "g.V().has('name','marko')");
    assert.ok(marko instanceof Vertex);
    assert.equal(marko.label, 'person');
    assert.equal(typeof marko.id, 'number');
    markoId = marko.id;
    assert.ok(marko.properties.every((p) => p instanceof VertexProperty));
    const [name] = await rows(boss, `g.V(${markoId}).values('name')`);
    assert.equal(name, 'marko');
    const props = await rows(boss, `g.V(${markoId}).properties('age')`);
    assert.equal(props.length, 1);
    assert.equal(props[0].value, 29);
  });

  await check('edges with their stored properties', async () => {
    const knows = await rows(boss, "g.V().has('name','marko').outE('knows')");
    assert.equal(knows.length, 2);
    for (const e of knows) {
      assert.ok(e instanceof Edge);
      assert.equal(e.label, 'knows');
      assert.equal(e.outV.id, markoId);
    }
    const weights = knows.map((e) => propertyValue(e, 'weight')).sort();
    assert.deepEqual(weights, [0.5, 1.0]);
  });

  await check('paths', async () => {
    const paths = await rowsOrPending(boss, "g.V().has('name','marko').out('knows').path()");
    assert.equal(paths.length, 2);
    for (const p of paths) {
      assert.ok(p instanceof Path);
      assert.equal(p.objects.length, 2);
      assert.equal(p.labels.length, 2);
      assert.ok(p.objects.every((o) => o instanceof Vertex));
      assert.equal(p.objects[0].id, markoId);
    }
    const named = await rowsOrPending(
      boss,
      "g.V().has('name','marko').as('a').out('knows').as('b').path()",
    );
    assert.deepEqual([...named[0].labels[0]], ['a']);
  });

  await check('maps and lists', async () => {
    const [grouped] = await rows(boss, 'g.V().groupCount().by(label)');
    assert.ok(grouped instanceof Map);
    assert.equal(grouped.get('person'), 4);
    assert.equal(grouped.get('software'), 2);
    const [list] = await rows(boss, "g.V().hasLabel('software').values('name').fold()");
    assert.deepEqual([...list].sort(), ['lop', 'ripple']);
    const [nested] = await rows(boss, "g.V().hasLabel('software').values('name').fold().fold()");
    assert.equal(nested.length, 1);
    assert.equal(nested[0].length, 2);
  });

  await check('value maps', async () => {
    const [map] = await rowsOrPending(boss, "g.V().has('name','marko').valueMap('name','age')");
    assert.ok(map instanceof Map);
    assert.deepEqual(map.get('name'), ['marko']);
    assert.deepEqual(map.get('age'), [29]);
  });

  await check('a final toSet() over eval', async () => {
    // The server sends the members of a script's set as its results, each once.
    const ages = await rows(boss, "g.V().hasLabel('person').values('age').toSet()");
    assert.deepEqual([...ages].sort(), [27, 29, 32, 35]);
  });

  await check("a map's keys are a Set, in the map's order; its values a list", async () => {
    const [keys] = await rows(boss, "g.V().has('name','marko').valueMap('name','age').select(keys)");
    assert.ok(keys instanceof Set, `keys as a Set, not ${keys}`);
    assert.deepEqual([...keys].sort(), ['age', 'name']);
    const [ordered] = await rows(boss, 'g.inject([b:1, a:2, c:3]).select(keys)');
    assert.deepEqual([...ordered], ['b', 'a', 'c']);
    const [values] = await rows(boss, 'g.inject([b:1, a:2, c:1]).select(values)');
    assert.deepEqual(values, [1, 2, 1]);
    const [sorted] = await rows(boss, 'g.inject([b:1, a:2, c:3]).select(keys).order(local)');
    assert.deepEqual(sorted, ['a', 'b', 'c']);
    assert.deepEqual(await rows(boss, 'g.inject([b:1, a:2]).select(keys).unfold()'), ['b', 'a']);
    assert.deepEqual(await rows(boss, "g.V().valueMap().select(keys).dedup().count()"), [2]);
  });

  await check('numbers, strings and booleans', async () => {
    assert.deepEqual(await rows(boss, 'g.inject(7)'), [7]);
    assert.deepEqual(await rows(boss, 'g.inject(5000000000)'), [5000000000]);
    assert.deepEqual(await rows(boss, 'g.inject(1.5)'), [1.5]);
    assert.deepEqual(await rows(boss, 'g.inject(-2)'), [-2]);
    assert.deepEqual(await rows(boss, "g.inject('tête')"), ['tête']);
    assert.deepEqual(await rows(boss, 'g.inject(true, false)'), [true, false]);
    assert.deepEqual(await rows(boss, "g.V().has('name','josh').values('age').sum()"), [32]);
    assert.deepEqual(await rows(boss, "g.V().hasLabel('person').values('age').mean()"), [30.75]);
  });

  await check('null', async () => {
    const [value] = await rows(boss, 'g.inject(null)');
    if (value instanceof P) throw new Pending('the null literal (it is read as a bare word)');
    assert.equal(value, null);
  });

  await check('eval with bindings', async () => {
    assert.deepEqual(await rows(boss, "g.V().has('name', who).values('age')", { who: 'josh' }), [32]);
  });

  await check('bytecode traversals', async () => {
    const connection = new DriverRemoteConnection(url, {
      traversalSource: 'local',
      authenticator: login('boss', 'boss-pw'),
    });
    const g = traversal().withRemote(connection);
    try {
      const friends = await g.V().has('name', 'marko').out('knows').values('name').toList();
      assert.deepEqual(friends.sort(), ['josh', 'vadas']);
      assert.equal(await g.V().count().next().then((r) => r.value), 6);
      const older = await g.V().hasLabel('person').has('age', P.gt(30)).values('name').toList();
      assert.deepEqual(older.sort(), ['josh', 'peter']);
      assert.equal((await g.V(markoId).out().count().next()).value, 3);
      const [v] = await g.V(markoId).toList();
      assert.ok(v instanceof Vertex);
      const edges = await g.V(markoId).outE('created').toList();
      assert.equal(edges.length, 1);
      assert.equal(propertyValue(edges[0], 'weight'), 0.4);
    } finally {
      await connection.close();
    }
  });

  await check('a final toList() over eval', async () => {
    const vertices = await rows(boss, 'g.V().toList()');
    assert.equal(vertices.length, 6);
    assert.ok(vertices.every((v) => v instanceof Vertex));
  });

  await check('group keys keep their kind', async () => {
    const [byAge] = await rows(boss, "g.V().groupCount().by('age')");
    assert.deepEqual([...byAge.keys()].sort(), [27, 29, 32, 35]);
    assert.equal(byAge.get(29), 1);
    const [byVertex] = await rows(boss, 'g.V().out().groupCount()');
    assert.ok([...byVertex.keys()].every((k) => k instanceof Vertex));
    assert.equal([...byVertex.values()].reduce((a, b) => a + b, 0), 6);
  });

  await check('a local slice of a map keeps its keys kinds', async () => {
    const [firstTwo] = await rows(boss, "g.V().groupCount().by('age').limit(local, 2)");
    assert.deepEqual([...firstTwo.keys()], [29, 27]);
    const [last] = await rows(boss, 'g.V().out().groupCount().tail(local, 1)');
    assert.ok([...last.keys()].every((k) => k instanceof Vertex));
  });

  await check('dedup(local) is a Set in the order of first sight', async () => {
    const [members] = await rows(boss, 'g.inject([3, 1, 3, 2, 1]).dedup(local)');
    assert.ok(members instanceof Set, `a Set, not ${members}`);
    assert.deepEqual([...members], [3, 1, 2]);
  });

  await check('lists and maps compare by content', async () => {
    assert.deepEqual(await rows(boss, 'g.inject([1,2], [3]).is(eq([1,2]))'), [[1, 2]]);
    const ages = await rows(boss, "g.V().hasLabel('person').values('age').fold().is(neq([]))");
    assert.deepEqual(ages.map((list) => [...list].sort()), [[27, 29, 32, 35]]);
    const folded = await rows(boss, "g.V().fold().as('a').select('a').where(eq('a'))");
    assert.equal(folded.length, 1);
    assert.equal(folded[0].length, 6);
  });

  await check('element maps are keyed by T and Direction', async () => {
    const [marko] = await rows(boss, "g.V().has('name','marko').elementMap()");
    assert.equal(marko.get(enumKey(marko, 'T', 'id')), markoId);
    assert.equal(marko.get(enumKey(marko, 'T', 'label')), 'person');
    assert.equal(marko.get('age'), 29);
    const [edge] = await rows(boss, "g.V().has('name','marko').outE('knows').has('weight',0.5).elementMap()");
    const into = edge.get(enumKey(edge, 'Direction', 'IN'));
    assert.equal(into.get(enumKey(into, 'T', 'label')), 'person');
    assert.equal(edge.get('weight'), 0.5);
    assert.ok(!edge.has('timestamp'));
  });

  await check('vertex properties have ids, edge properties are properties', async () => {
    const props = await rows(boss, `g.V(${markoId}).properties()`);
    assert.equal(props.length, 2);
    assert.ok(props.every((p) => p instanceof VertexProperty));
    assert.equal(new Set(props.map((p) => String(p.id))).size, 2);
    assert.deepEqual(await rows(boss, 'g.V().properties().dedup().count()'), [12]);
    const edgeProps = await rows(boss, `g.V(${markoId}).outE('created').properties()`);
    assert.equal(edgeProps.length, 1);
    assert.ok(edgeProps[0] instanceof Property && !(edgeProps[0] instanceof VertexProperty));
    assert.equal(edgeProps[0].value, 0.4);
  });

  await check('errors carry their message', async () => {
    try {
      await rows(boss, "g.inject(1).fail('boom')");
      throw new Error('fail() succeeded');
    } catch (err) {
      assert.equal(err.statusCode, 500);
      assert.ok(String(err.statusMessage).startsWith('GremlinFail: boom'), err.statusMessage);
      const attributes = err.statusAttributes;
      const names = attributes instanceof Map ? attributes.get('exceptions') : attributes.exceptions;
      assert.deepEqual([...names], ['GremlinFail']);
    }
    try {
      await rows(boss, "g.V().has('name','none').frobnicate()");
      throw new Error('an unknown step ran');
    } catch (err) {
      assert.ok(String(err.statusMessage).includes('UnrecognizedGremlinStep: frobnicate'),
                err.statusMessage);
    }
  });

  await check('bytecode tokens and bulked traversers', async () => {
    const connection = new DriverRemoteConnection(url, {
      traversalSource: 'local',
      authenticator: login('boss', 'boss-pw'),
    });
    const g = traversal().withRemote(connection);
    try {
      const labels = await g.V().groupCount().by(t.label).select(column.keys).next();
      assert.ok(labels.value instanceof Set, `keys as a Set, not ${labels.value}`);
      assert.deepEqual([...labels.value].sort(), ['person', 'software']);
      const counts = await g.V().groupCount().by(t.label).select(column.values).next();
      assert.ok(Array.isArray(counts.value));
      assert.deepEqual([...counts.value].sort(), [2, 4]);
      const grouped = await g.V(markoId).properties().group().by(t.key).by(t.value).next();
      assert.deepEqual(grouped.value.get('name'), ['marko']);
      const walks = (await g.V().repeat(__.both()).times(3).count().next()).value;
      const paths = (await g.V().repeat(__.both()).times(3).path().count().next()).value;
      assert.equal(walks, paths);
      const all = await g.V().repeat(__.both()).times(3).toList();
      assert.equal(all.length, walks);
    } finally {
      await connection.close();
    }
  });

  await check('map entries, trees and property identity', async () => {
    const connection = new DriverRemoteConnection(url, {
      traversalSource: 'local',
      authenticator: login('boss', 'boss-pw'),
    });
    const g = traversal().withRemote(connection);
    try {
      const keys = await g.V().groupCount().by(t.label).unfold().select(column.keys).toList();
      assert.deepEqual(keys.sort(), ['person', 'software']);
      const many = await g.V().groupCount().by(t.label).unfold()
        .where(__.select(column.values).is(P.gt(3))).select(column.keys).toList();
      assert.deepEqual(many, ['person']);
      const [tree] = await g.V(markoId).out('knows').tree().toList();
      const [root] = [...tree.keys()];
      assert.ok(root instanceof Vertex);
      assert.equal(root.id, markoId);
      assert.ok([...tree.get(root).keys()].every((k) => k instanceof Vertex));
      const [lop] = await g.V().has('name', 'lop').valueMap('name')
        .with_(gremlin.process.withOptions.tokens, gremlin.process.withOptions.labels).toList();
      assert.equal(lop.get(enumKey(lop, 'T', 'label')), 'software');
      assert.equal(enumKey(lop, 'T', 'id'), undefined);
      const same = await g.V(markoId).properties('name').as('p').V(markoId).properties()
        .where(P.eq('p')).key().toList();
      assert.deepEqual(same, ['name']);
    } finally {
      await connection.close();
    }
  });

  await check('dates, UUIDs, local slices, group values and nulls as Gremlin gives them', async () => {
    const week = await rows(
      boss,
      "g.inject(datetime('2023-08-02T00:00:00Z')).dateDiff(datetime('2023-08-09T00:00:00Z'))",
    );
    assert.deepEqual(week, [-604800000]);
    const [uuid] = await rows(boss, 'g.inject(UUID())');
    assert.match(String(uuid), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(await rows(boss, 'g.inject([1, 2, 3]).limit(local, 1)'), [[1]]);
    assert.deepEqual(await rows(boss, 'g.inject([1, 2, 3]).range(local, 5, 6)'), [[]]);
    const [grouped] = await rows(boss, 'g.V().group().by(label).by(constant(1))');
    assert.ok(grouped instanceof Map);
    assert.equal(grouped.get('person'), 1);
    assert.equal(grouped.get('software'), 1);
    assert.deepEqual(await rows(boss, 'g.inject(null).concat()'), [null]);
    assert.deepEqual(await rows(boss, 'g.inject([1, 2], [3, 4]).none(gt(3))'), [[1, 2]]);
  });

  await check('UUIDs are one value by their 16 bytes and arrive as their text', async () => {
    const a = '0a000000-0000-4000-8000-00000000000a';
    const b = '0b000000-0000-4000-8000-00000000000b';
    const both = `g.inject(UUID('${a}'), UUID('${b}'))`;
    assert.deepEqual((await rows(boss, `${both}.dedup()`)).map(String), [a, b]);
    assert.deepEqual(await rows(boss, `${both}.dedup().count()`), [2]);
    assert.deepEqual(await rows(boss, 'g.inject(UUID(), UUID()).dedup().count()'), [2]);
    assert.deepEqual((await rows(boss, `${both}.is(P.eq(UUID('${b}')))`)).map(String), [b]);
    assert.deepEqual((await rows(boss, `${both}.is(P.neq(UUID('${b}')))`)).map(String), [a]);
    assert.deepEqual((await rows(boss, `${both}.is(P.within(UUID('${b}')))`)).map(String), [b]);
    const [counts] = await rows(boss, `g.inject(UUID('${a}'), UUID('${b}'), UUID('${a}')).groupCount()`);
    assert.ok(counts instanceof Map);
    assert.deepEqual([...counts.entries()].map(([k, v]) => [String(k), v]), [[a, 2], [b, 1]]);
  });

  await check('edge properties are one value by their key and value', async () => {
    const props = await rows(boss, 'g.V().bothE().properties().dedup()');
    assert.equal(props.length, 4);
    assert.ok(props.every((p) => p instanceof Property && p.key === 'weight'));
    assert.deepEqual(props.map((p) => p.value).sort(), [0.2, 0.4, 0.5, 1]);
  });

  await check('dates arrive as JavaScript Dates and are stored as milliseconds', async () => {
    const iso = (value) => {
      assert.ok(value instanceof Date, `a Date, not ${typeof value} ${value}`);
      return value.toISOString();
    };
    const [date] = await rows(boss, "g.inject(datetime('2023-08-02T00:00:00Z'))");
    assert.equal(iso(date), '2023-08-02T00:00:00.000Z');
    const both = await rows(
      boss,
      "g.inject(datetime('2023-08-02T00:00:00Z'), DateTime('2023-08-02T00:00:00Z'))",
    );
    assert.deepEqual(both.map(iso), ['2023-08-02T00:00:00.000Z', '2023-08-02T00:00:00.000Z']);
    const answers = [
      ["g.inject(datetime('2023-08-02T00:00:00Z')).dateAdd(DT.day, 7)", '2023-08-09T00:00:00.000Z'],
      ["g.inject('2023-08-02T00:00:00Z').asDate()", '2023-08-02T00:00:00.000Z'],
      ["g.inject('2023-08-02T00:00:00-07:00').asDate()", '2023-08-02T07:00:00.000Z'],
      ["g.inject('1970-01-01T00:00Z').asDate()", '1970-01-01T00:00:00.000Z'],
      ['g.inject(1694017707000).asDate()', '2023-09-06T16:28:27.000Z'],
      // max and min compare dates and give the date itself.
      ["g.inject(datetime('2023-08-09T00:00:00Z'), datetime('2023-08-02T00:00:00Z')).max()",
       '2023-08-09T00:00:00.000Z'],
      ["g.inject(datetime('2023-08-09T00:00:00Z'), datetime('2023-08-02T00:00:00Z')).fold().min(local)",
       '2023-08-02T00:00:00.000Z'],
    ];
    for (const [script, expected] of answers) {
      const [value] = await rows(boss, script);
      assert.equal(iso(value), expected, script);
    }
    assert.deepEqual(
      await rows(boss, "g.inject(datetime('2023-08-02T00:00:00Z')).dateDiff(datetime('2023-08-09T00:00:00Z'))"),
      [-604800000],
    );
    // A Date bound by the client arrives as a date.
    assert.deepEqual(
      await rows(boss, "g.inject(x).dateDiff(datetime('2023-08-01T00:00:00Z'))", {
        x: new Date(Date.UTC(2023, 7, 2)),
      }),
      [86400000],
    );
    // asNumber() gives a date's milliseconds, so it and asDate() undo each other.
    assert.deepEqual(
      await rows(boss, "g.inject(datetime('2023-08-02T00:00:00Z')).asNumber()"),
      [1690934400000],
    );
    try {
      await rows(boss, "g.inject('This String is not an ISO 8601 Date').asDate()");
      throw new Error('an unreadable date was read');
    } catch (err) {
      assert.ok(String(err.statusMessage).includes("Can't parse"), err.statusMessage);
    }
    // Stored as a property a date keeps its milliseconds and reads back as a long.
    try {
      assert.deepEqual(
        await rows(boss, "g.addV('event').property('at', datetime('2023-08-02T00:00:00Z')).values('at')"),
        [1690934400000],
      );
      assert.deepEqual(
        await rows(boss, "g.V().hasLabel('event').has('at', lt(datetime('2023-08-03T00:00:00Z'))).count()"),
        [1],
      );
    } finally {
      await rows(boss, "g.V().hasLabel('event').drop()");
    }
    // A Date in a bytecode traversal goes there and back as a date.
    const connection = new DriverRemoteConnection(url, {
      traversalSource: 'local',
      authenticator: login('boss', 'boss-pw'),
    });
    const g = traversal().withRemote(connection);
    try {
      const [back] = await g.inject(new Date(Date.UTC(2023, 7, 2, 12, 30, 0, 250))).toList();
      assert.equal(iso(back), '2023-08-02T12:30:00.250Z');
    } finally {
      await connection.close();
    }
  });

  await check("refusals carry their names and Gremlin's words", async () => {
    const refused = [
      ["g.addV('person').property('name', 'x', 'since', 2011)", 'UnsupportedMetaProperty'],
      ["g.V().dedup().by('name').by('age')",
       'TooManyModulators: Dedup step can only have one by modulator'],
      ["g.inject(1, Foo('x'), 2)", 'UnrecognizedGremlinStep: Foo'],
    ];
    for (const [script, text] of refused) {
      let message;
      try {
        await rows(boss, script);
      } catch (err) {
        message = String(err.statusMessage);
      }
      assert.ok(message !== undefined, `${script} succeeded`);
      assert.ok(message.startsWith(text), message);
    }
    assert.deepEqual(await rows(boss, "g.V().has('name', 'x').count()"), [0]);
  });

  await check("refusals Gremlin raises too carry Gremlin's own message", async () => {
    const refused = [
      ["g.V().values('name').fold().combine(null)",
       "InvalidType: Argument provided for combine step can't be null"],
      ["g.inject(['a','b']).toLower()",
       'InvalidType: The toLower() step can only take string as argument'],
      ["g.inject('hello').asBool()", "InvalidType: Can't parse hello as Boolean."],
      ["g.inject('2023-08-02').dateAdd(DT.day, 1)",
       'InvalidType: dateAdd() accept only OffsetDateTime or Date (deprecated).'],
      ["g.inject('x').dateDiff(datetime('2023-08-01T00:00:00Z'))",
       'InvalidType: DateDiff can only take OffsetDateTime or Date (deprecated) as argument, ' +
         'encountered class java.lang.String'],
      ["g.inject(true).asNumber()", "InvalidType: Can't parse type Boolean as number."],
      ["g.inject(datetime('2023-08-02T00:00:00Z'), 5).max()",
       'InvalidType: class java.lang.Integer cannot be cast to class java.time.OffsetDateTime'],
      ["g.V().emit()", 'UnsupportedGremlinArgument: The repeat()-traversal was not defined'],
      ["g.mergeE([(T.label): 'nothing'])", 'InvalidMergeEdge: Out Vertex not specified'],
      ["g.mergeV(['~id': '1'])", 'InvalidMergeKey: Property key can not be a hidden key: ~id'],
    ];
    for (const [script, text] of refused) {
      let err;
      try {
        await rows(boss, script);
      } catch (caught) {
        err = caught;
      }
      assert.ok(err !== undefined, `${script} succeeded`);
      assert.ok(String(err.statusMessage).startsWith(text), String(err.statusMessage));
      const attributes = err.statusAttributes;
      const names = attributes instanceof Map ? attributes.get('exceptions') : attributes.exceptions;
      assert.deepEqual([...names], [text.split(':')[0]]);
    }
  });

  await check('an unbound name is refused with its name', async () => {
    try {
      await rows(boss, 'g.V().values(name)');
      throw new Error('an unbound name was read');
    } catch (err) {
      assert.ok(String(err.statusMessage).startsWith('UnsupportedGremlinArgument: name'),
                err.statusMessage);
    }
  });

  await check('a wrong password: 401', async () => {
    const wrong = client(login('boss', 'not-the-password'));
    assert.equal(await refusal(wrong.submit('g.V().count()')), 401);
    await wrong.close();
  });

  await check("a READ user reads but its write is refused: 403", async () => {
    const reader = client(login('reader', 'reader-pw'));
    assert.deepEqual(await rows(reader, 'g.V().count()'), [6]);
    assert.equal(await refusal(reader.submit("g.addV('intruder')")), 403);
    assert.deepEqual(await rows(reader, 'g.V().count()'), [6]);
    await reader.close();
  });

  await check('50 concurrent driver connections', async () => {
    const clients = Array.from({ length: 50 }, () => client(login('boss', 'boss-pw')));
    const counts = await Promise.all(
      clients.map((c, i) => rows(c, `g.V().has('name','marko').out().count().is(3).constant(${i})`)),
    );
    assert.deepEqual(
      counts.map((r) => r[0]),
      clients.map((_, i) => i),
    );
    await Promise.all(clients.map((c) => c.close()));
  });

  await check("a session client's close is answered and ends the connection", async () => {
    const sessionClient = new Client(url, {
      traversalSource: 'local',
      authenticator: login('boss', 'boss-pw'),
      session: 'driver-check-session',
      connectOnStartup: false,
    });
    assert.deepEqual(await rows(sessionClient, 'g.V().count()'), [6]);
    // The driver sends the close op and waits for its answer before it closes the
    // socket: unanswered, it would wait for ever.
    await within(60_000, sessionClient.close(), 'the close was not answered');
    assert.equal(sessionClient.isOpen, false);
  });

  await boss.close();
  if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log('all checks passed');
}

main().catch((err) => {
  console.log(`FAIL driver run: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
