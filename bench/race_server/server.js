// The server page of the start-up race (startup_race.py): a small page whose
// own script makes one request back. Nothing in it favours one program: no
// subresources, no storage, no timers. It keeps the Velmora server contract
// (--port, VL_HOME/runtime.json), so each program can be pointed at it.
// Every request is appended to the file VL_BENCH_MARKS names, with the
// wall-clock time in milliseconds, for the benchmark to read.
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");

const at = process.argv.indexOf("--port");
const port = at >= 0 ? Number(process.argv[at + 1]) || 0 : 0;
const marks = process.env.VL_BENCH_MARKS;

function mark(what) {
  if (marks) fs.appendFileSync(marks, `${(performance.timeOrigin + performance.now()).toFixed(3)} ${what}\n`);
}

const page = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Velmora</title></head>
<body><h1>Race page</h1>
<script>fetch("/first").catch(() => {});</script>
</body></html>
`;

const server = http.createServer((req, res) => {
  if (req.url === "/first") {
    mark("first");
    res.writeHead(204);
    res.end();
    return;
  }
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(page);
});

server.listen(port, "127.0.0.1", () => {
  const url = `http://127.0.0.1:${server.address().port}/`;
  const home = process.env.VL_HOME;
  if (home) {
    fs.mkdirSync(home, { recursive: true });
    const target = path.join(home, "runtime.json");
    fs.writeFileSync(`${target}.tmp`, JSON.stringify({ url, pid: process.pid }));
    fs.renameSync(`${target}.tmp`, target);
  }
  mark("listening");
});
