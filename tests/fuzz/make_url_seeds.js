// Run once (and again only when url_seed_inputs.json changes):
//   node tests/fuzz/make_url_seeds.js
// Reads the hand-picked URL texts, asks node's WHATWG URL implementation what
// each one is, and writes
//   - seeds/url_guard_fuzz/node-<hash>: every input and every href node
//     serialises it to, one per file, so the fuzzer starts from shapes a
//     real URL parser produces;
//   - url_node_reference.json: node's reading of every input, which the URL
//     unit tests compare against without needing node.
// The output is committed; the build never runs this script.
'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

const here = __dirname;
const inputs = JSON.parse(fs.readFileSync(path.join(here, 'url_seed_inputs.json'), 'utf8'));
const seedDir = path.join(here, 'seeds', 'url_guard_fuzz');
fs.mkdirSync(seedDir, { recursive: true });
for (const name of fs.readdirSync(seedDir)) {
  if (name.startsWith('node-')) fs.unlinkSync(path.join(seedDir, name));
}

const seeds = new Set();
const reference = inputs.map((input) => {
  seeds.add(input);
  try {
    const u = new URL(input);
    seeds.add(u.href);
    return { input, ok: true, href: u.href, protocol: u.protocol, hostname: u.hostname, port: u.port,
             pathname: u.pathname, search: u.search, hash: u.hash };
  } catch (e) {
    return { input, ok: false };
  }
});

for (const seed of seeds) {
  const bytes = Buffer.from(seed, 'utf8');
  const name = 'node-' + crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 16);
  fs.writeFileSync(path.join(seedDir, name), bytes);
}
// One result per line, so a change to the inputs reads well in a diff.
fs.writeFileSync(path.join(here, 'url_node_reference.json'),
                 `{"node": ${JSON.stringify(process.version)}, "results": [\n` +
                 reference.map((r) => JSON.stringify(r)).join(',\n') + '\n]}\n');
console.log(`${inputs.length} inputs, ${seeds.size} seed files, node ${process.version}`);
