// Run once (and again only when semver_inputs.json changes):
//   npm install --prefix <dir> semver@7.7.2
//   node tests/reference/make_semver_reference.js <dir>/node_modules/semver
// Asks npm's semver package, at the version pinned above, about every input
// of semver_inputs.json and writes semver_npm_reference.json: whether each is
// valid and, for every pair, semver.compare and semver.compareBuild as one
// character ('<', '=', '>', or '.' when either is invalid), a row a string.
// The output is committed; the tests compare against it without node or npm.
'use strict';
const fs = require('fs');
const path = require('path');

const semver = require(path.resolve(process.argv[2]));
const pinned = '7.7.2';
const version = require(path.join(path.resolve(process.argv[2]), 'package.json')).version;
if (version !== pinned) throw new Error(`semver ${version} found, ${pinned} expected`);

const here = __dirname;
const inputs = JSON.parse(fs.readFileSync(path.join(here, 'semver_inputs.json'), 'utf8'));
const valid = inputs.map((v) => semver.valid(v, { loose: false }) !== null);
const sign = (n) => (n < 0 ? '<' : n > 0 ? '>' : '=');
const rows = (compare) =>
  inputs.map((a, i) => inputs.map((b, j) => (valid[i] && valid[j] ? sign(compare(a, b)) : '.')).join(''));
const reference = { semver: version, inputs, valid, compare: rows(semver.compare), compareBuild: rows(semver.compareBuild) };
fs.writeFileSync(path.join(here, 'semver_npm_reference.json'), JSON.stringify(reference, null, 1) + '\n');
