// A local HTTP/HTTPS server that answers each path as a JSON script says.
//
//   node scripted_server.js <script.json> [--tls <cert.pem> <key.pem>]... [--idle-seconds N]
//
// The script maps a path (with its query) to an answer:
//   {"status": 200, "headers": {...}, "body": "text"}   plain answer
//   {"json": <value>}                                    200 with that JSON
//   {"file": "/path"}                                    200 with that file's bytes
//   {"redirect": "/other"}                               302 to another path
//   {"redirect_to_http": "/other"}                       302 to that path on the plain HTTP listener
//   {"destroy": true}                                    close without answering
//   {"truncate": true, "body": "..."}                    announce more than is sent, then close
//   {"stall": true, "body": "..."}                       announce more than is sent, then stay silent
//   {"silent": true}                                     accept the request, never answer
//   {"endless": true}                                    a chunked body that never ends
//   {"announce": N, "body": "..."}                       announce N bytes, send the body, stay open
//   {"trickle": N, "every_ms": M}                        N bytes, one every M ms ("lead": L sends L bytes at once first)
//   {"head_bytes": N}                                    200 whose head carries about N bytes of extra headers
// "repeat": N sends the body N times over. Plain answers announce their Content-Length unless "chunked" is true.
// Unknown paths get 404. One plain HTTP listener and one HTTPS listener per
// --tls pair, all on 127.0.0.1 with a free port; the first stdout line is
// {"http": port, "https": [port, ...]}.
// GET /__log answers the requests seen so far (path, headers, listener);
// GET /__quit ends the server. It also ends by itself after two idle minutes
// (or N seconds).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const args = process.argv.slice(2);
const script = JSON.parse(fs.readFileSync(args[0], 'utf8'));
const tls = [];
let idleMs = 120000;
for (let i = 1; i < args.length; ) {
  if (args[i] === '--tls') {
    tls.push({ cert: fs.readFileSync(args[i + 1]), key: fs.readFileSync(args[i + 2]) });
    i += 3;
  } else if (args[i] === '--idle-seconds') {
    idleMs = Number(args[i + 1]) * 1000;
    i += 2;
  } else {
    throw new Error('unexpected argument ' + args[i]);
  }
}

const log = [];
let httpPort = 0;
let idleTimer = null;
function keepAlive() {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => process.exit(0), idleMs);
}

function handler(listener) {
  return (req, res) => {
    keepAlive();
    if (req.url === '/__log') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(log));
      return;
    }
    if (req.url === '/__quit') {
      res.writeHead(200, { Connection: 'close' });
      res.end('bye', () => process.exit(0));
      return;
    }
    log.push({ listener, method: req.method, path: req.url, headers: req.headers });
    const answer = script[req.url];
    if (!answer) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not scripted');
      return;
    }
    if (answer.destroy) {
      req.socket.destroy();
      return;
    }
    if (answer.silent) return;
    if (answer.endless) {
      const chunk = Buffer.alloc(65536, 'e');
      res.writeHead(200, { 'Transfer-Encoding': 'chunked' });
      const pump = () => {
        while (!res.destroyed && res.write(chunk)) keepAlive();
        if (!res.destroyed) res.once('drain', pump);
      };
      res.on('close', () => res.removeAllListeners('drain'));
      pump();
      return;
    }
    if (answer.trickle) {
      const lead = answer.lead || 0;
      res.writeHead(200, { 'Content-Length': String(lead + answer.trickle) });
      if (lead) res.write(Buffer.alloc(lead, 'l'));
      let sent = 0;
      const timer = setInterval(() => {
        keepAlive();
        res.write('t');
        if (++sent === answer.trickle) {
          clearInterval(timer);
          res.end();
        }
      }, answer.every_ms);
      res.on('close', () => clearInterval(timer));
      return;
    }
    if (answer.head_bytes) {
      // Headers of 1,000 bytes each (one line may hold at most 100 KiB in libcurl).
      const headers = {};
      for (let i = 0; i * 1000 < answer.head_bytes; ++i) headers['X-Pad-' + i] = 'p'.repeat(1000 - 12 - String(i).length);
      headers['Content-Length'] = '2';
      res.writeHead(200, headers);
      res.end('ok');
      return;
    }
    if (answer.redirect) {
      res.writeHead(302, { Location: answer.redirect });
      res.end();
      return;
    }
    if (answer.redirect_to_http) {
      res.writeHead(302, { Location: 'http://127.0.0.1:' + httpPort + answer.redirect_to_http });
      res.end();
      return;
    }
    const text = answer.json !== undefined ? JSON.stringify(answer.json) : answer.body || '';
    let body;
    try {
      body = answer.file !== undefined
        ? fs.readFileSync(answer.file)
        : Buffer.from(text.repeat(answer.repeat || 1), 'utf8');
    } catch (e) {
      // A script naming a file this host cannot read (a Windows path, say):
      // said in the answer rather than ending the server mid-request.
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end('scripted_server: ' + e.message);
      return;
    }
    const headers = Object.assign({}, answer.headers || {});
    if (answer.announce !== undefined) {
      headers['Content-Length'] = String(answer.announce);
      res.writeHead(answer.status || 200, headers);
      res.write(body);
      return;
    }
    if (answer.stall) {
      headers['Content-Length'] = String(body.length + 1000);
      res.writeHead(answer.status || 200, headers);
      res.write(body);
      return;
    }
    if (answer.truncate) {
      headers['Content-Length'] = String(body.length + 1000);
      res.writeHead(answer.status || 200, headers);
      res.write(body, () => setTimeout(() => req.socket.destroy(), 50));
      return;
    }
    if (answer.json !== undefined && !headers['Content-Type']) headers['Content-Type'] = 'application/json';
    if (answer.chunked) headers['Transfer-Encoding'] = 'chunked';
    else headers['Content-Length'] = String(body.length);
    res.writeHead(answer.status || 200, headers);
    res.end(body);
  };
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

(async () => {
  httpPort = await listen(http.createServer(handler('http')));
  const httpsPorts = [];
  for (let i = 0; i < tls.length; ++i) httpsPorts.push(await listen(https.createServer(tls[i], handler('https' + i))));
  process.stdout.write(JSON.stringify({ http: httpPort, https: httpsPorts }) + '\n');
  keepAlive();
})();
