// Example Velmora server: plain Node.js, no npm packages.
//
// The contract with the shell:
//   node server.js --port N     listen on 127.0.0.1:N (N = 0: any free port)
//   VL_HOME                     folder where runtime.json is written
//   runtime.json                {"url": "http://127.0.0.1:PORT/", "pid": PID},
//                               written once the server listens, atomically
//   VL_TOKEN                    the secret only Velmora's window knows; the
//                               window sends it as the cookie velmora_token,
//                               and velmora-guard.js refuses requests without
//                               it (see there)
//   stdout / stderr             the shell appends both to server.log
//   stdin                       ends when the shell asks the server to stop
//                               (window closed, update, logout): save and
//                               exit. SIGTERM (Windows: CTRL_BREAK) follows
//                               after half of VL_STOP_GRACE_MS, and the
//                               process tree is ended after all of it.
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");
const velmoraGuard = require("./velmora-guard");

function portArgument(argv) {
  const at = argv.indexOf("--port");
  if (at < 0 || at + 1 >= argv.length) return 0;
  const port = Number(argv[at + 1]);
  return Number.isInteger(port) && port >= 0 && port <= 65535 ? port : 0;
}

function log(message) {
  console.log(`${new Date().toISOString()} ${message}`);
}

// Write to a temporary file, then rename: the shell never reads half a file.
function writeRuntimeJson(home, info) {
  fs.mkdirSync(home, { recursive: true });
  const target = path.join(home, "runtime.json");
  const temporary = `${target}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, JSON.stringify(info));
  fs.renameSync(temporary, target);
}

const startedAt = new Date();

const page = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Velmora</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root { color-scheme: dark; --bg: #12162f; --panel: #1b2147; --fg: #eef0ff; --mut: #9aa3d6; --acc: #ffd666; }
html, body { height: 100%; margin: 0; }
body { background: radial-gradient(circle at 50% 30%, #1d2456 0%, var(--bg) 60%); color: var(--fg);
       font: 16px/1.5 system-ui, "Segoe UI", sans-serif; display: grid; place-items: center; }
main { width: min(40rem, 90vw); text-align: center; }
.star { font-size: 4.5rem; color: var(--acc); text-shadow: 0 0 2rem rgba(255, 214, 102, .45); }
h1 { font-size: 2rem; margin: .25rem 0; letter-spacing: .02em; }
p { color: var(--mut); margin: .25rem 0 1.5rem; }
.cards { display: grid; grid-template-columns: repeat(3, 1fr); gap: 1rem; }
.card { background: var(--panel); border: 1px solid #2b3470; border-radius: .75rem; padding: 1rem; }
.card b { display: block; color: var(--acc); font-size: 1.4rem; }
.card span { color: var(--mut); font-size: .85rem; }
</style>
</head>
<body>
<main>
<div class="star" aria-hidden="true">&#9733;</div>
<h1>Velmora is running</h1>
<p>This page comes from the local Node.js server in <code>examples/velmora</code>.</p>
<div class="cards">
  <div class="card"><b id="node">&ndash;</b><span>Node.js</span></div>
  <div class="card"><b id="port">&ndash;</b><span>port on 127.0.0.1</span></div>
  <div class="card"><b id="uptime">&ndash;</b><span>seconds up</span></div>
</div>
</main>
<script>
async function refresh() {
  const info = await (await fetch("/api/info")).json();
  document.getElementById("node").textContent = info.node;
  document.getElementById("port").textContent = info.port;
  document.getElementById("uptime").textContent = info.uptime;
}
// Asked for again a second after the numbers shown have been drawn (the
// second animation frame comes after the first was drawn), so the page's
// second request in the server's log says it is on screen with its numbers.
function tick() {
  refresh().finally(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(tick, 1000))));
}
tick();
</script>
</body>
</html>
`;

const guard = velmoraGuard({
  onRefuse: (request, reason) => log(`refused ${request.method} request for ${request.url}: ${reason}`),
});

function handle(request, response) {
  log(`${request.method} ${request.url}`);
  if (request.url === "/" || request.url === "/index.html") {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    response.end(page);
  } else if (request.url === "/api/info") {
    response.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" });
    response.end(JSON.stringify({
      node: process.version,
      port: server.address().port,
      uptime: Math.round((Date.now() - startedAt) / 1000),
    }));
  } else {
    response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
    response.end("Not found\n");
  }
}

const server = http.createServer((request, response) => guard(request, response, () => handle(request, response)));

server.listen(portArgument(process.argv), "127.0.0.1", () => {
  const url = `http://127.0.0.1:${server.address().port}/`;
  log(`listening on ${url}`);
  const home = process.env.VL_HOME;
  if (home) {
    writeRuntimeJson(home, { url, pid: process.pid });
  } else {
    console.error("VL_HOME is not set; runtime.json not written (not started by Velmora?)");
  }
});

server.on("error", (error) => {
  console.error(`server error: ${error.message}`);
  process.exit(1);
});

// Velmora asks the server to stop by closing its standard input. Node emits
// 'end' only while stdin is read, hence resume(). Save what must not be lost
// here, then exit within VL_STOP_GRACE_MS (5000 by default). Only when
// Velmora started the server: run by hand, stdin may be a terminal or empty.
if (process.env.VL_STOP_GRACE_MS) {
  process.stdin.on("data", () => {});
  process.stdin.on("end", () => {
    log("asked to stop");
    server.close();
    process.exit(0);
  });
  process.stdin.resume();
}
