// A server for the Windows tests and the Wine benchmark: reports how it was
// started, writes to both output streams and starts a grandchild that would
// outlive it unless its whole tree is ended. Every request it gets is
// appended to $VL_HOME/requests.log (its own pid, method, path, user agent:
// which server answered tells a restarted one's requests apart) and logged
// with the time, as is the moment it listens, so that the first answer (the
// program's readiness probe) can be timed from outside; /redirect?to=<url>
// answers 302 to <url>. The Cookie header of each request goes to
// $VL_HOME/cookies.log (pid, path, header).
//   VL_FIXTURE_MODE=exit   end at once with status 1, after two lines (one
//                          of them HTML mark-up)
//   VL_FIXTURE_MODE=squatter  runtime.json names 127.0.0.1:VL_FIXTURE_SQUATTER_PORT
//                          (held by someone else) until velmora.log says that
//                          Velmora will not probe it; then its own url
// Started by Velmora (VL_STOP_GRACE_MS set), its standard input is Velmora's stop request: runtime.json reports what
// had arrived on it by the time the server listened ("open": nothing, not
// ended); when it ends the server appends "asked to stop" to
// $VL_HOME/stop.log and ends, unless told to ignore it.
//   VL_FIXTURE_MODE=stubborn  ignore the end of the input and CTRL_BREAK
//                             (only the forced end of the tree stops it)
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const { spawn } = require("child_process");

if (process.env.VL_FIXTURE_MODE === "exit") {
  console.error("fixture: asked to end at once");
  console.error("<b>fixture</b> & <i>markup</i>");
  process.exit(1);
}

const at = process.argv.indexOf("--port");
const port = at >= 0 ? Number(process.argv[at + 1]) : 0;
console.log("fixture: stdout line");
console.error("fixture: stderr line");

// Read only when started the way Velmora starts a server (VL_STOP_GRACE_MS
// set): a start from elsewhere may give it an empty input.
let stdin = "not read";
const stubborn = process.env.VL_FIXTURE_MODE === "stubborn";
if (process.env.VL_STOP_GRACE_MS) {
  stdin = "open";
  process.stdin.on("data", (d) => { stdin = "data: " + d; });
  process.stdin.on("error", (e) => { stdin = "error: " + e.code; });
  process.stdin.on("end", () => {
    if (stdin === "open") stdin = "ended";
    fs.appendFileSync(path.join(process.env.VL_HOME, "stop.log"),
                      `${process.pid} asked to stop, grace ${process.env.VL_STOP_GRACE_MS}${stubborn ? ", ignored" : ""}\n`);
    if (!stubborn) process.exit(0);
  });
  process.stdin.resume();
}
if (stubborn) process.on("SIGBREAK", () => {
  fs.appendFileSync(path.join(process.env.VL_HOME, "stop.log"), `${process.pid} CTRL_BREAK ignored\n`);
});

// Sleeps until it is ended; its output goes nowhere. Detached, so that
// node's own job object (libuv ends its attached children with it) does not
// take it along: only a job of the program's, or a tree kill, can end it.
const grandchild = spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"], { stdio: "ignore", detached: true });
grandchild.unref();

function log(message) {
  console.log(`${new Date().toISOString()} ${message}`);
}

// Logged just before the answer goes out, so the line is there by the time
// the client has its answer.
const server = http.createServer((req, res) => {
  log(`${req.method} ${req.url}`);
  fs.appendFileSync(path.join(process.env.VL_HOME, "requests.log"), `${process.pid} ${req.method} ${req.url} ${req.headers["user-agent"] ?? ""}\n`);
  fs.appendFileSync(path.join(process.env.VL_HOME, "cookies.log"), `${process.pid} ${req.url} ${req.headers.cookie ?? ""}\n`);
  const to = new URL(req.url, "http://fixture").searchParams.get("to");
  if (req.url.startsWith("/redirect") && to) {
    res.writeHead(302, { Location: to });
    res.end();
    return;
  }
  res.writeHead(200, { "Content-Type": "text/plain" });
  res.end("fixture\n");
});
server.listen(port, "127.0.0.1", () => {
  log("listening");
  const home = process.env.VL_HOME;
  const info = {
    url: `http://127.0.0.1:${server.address().port}/`,
    pid: process.pid,
    grandchild: grandchild.pid,
    argv: process.argv.slice(1),
    execPath: process.execPath,
    cwd: process.cwd(),
    VL_HOME: process.env.VL_HOME ?? null,
    VL_APP: process.env.VL_APP ?? null,
    VL_TOKEN: process.env.VL_TOKEN ?? null,
    NODE_ENV: process.env.NODE_ENV ?? null,
    stdin,
  };
  const target = path.join(home, "runtime.json");
  const write = (content) => {
    fs.writeFileSync(target + ".tmp", JSON.stringify(content));
    fs.renameSync(target + ".tmp", target);
  };
  if (process.env.VL_FIXTURE_MODE !== "squatter") return write(info);
  write({ url: `http://127.0.0.1:${process.env.VL_FIXTURE_SQUATTER_PORT}/`, pid: process.pid });
  const timer = setInterval(() => {
    let text = "";
    try { text = fs.readFileSync(path.join(home, "velmora.log"), "utf8"); } catch (_) {}
    if (!text.includes("readiness probe not sent")) return;
    clearInterval(timer);
    write(info);
  }, 50);
});
