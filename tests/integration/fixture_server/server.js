// Test server for the end-to-end launcher tests. FIXTURE_MODE picks the
// behaviour; every start and every request is appended as one JSON line to
// FIXTURE_RECORD so the test can see what happened from the outside.
//
//   ok          answers HTTP/1.1 200, runtime.json {url, pid}
//   slow        the same, but only after one second
//   exit1       ends at once with status 1
//   sigterm     ends at once by SIGTERM
//   http10      answers "HTTP/1.0 200 OK"
//   localhost   url names localhost instead of 127.0.0.1
//   never       starts, writes nothing, answers nothing
//   grandchild  starts a detached server (its own session) that writes its
//               own pid into runtime.json and has a child of its own
//   helpers     ok, and leaves helpers: a plain child and an orphan in a
//               session of its own whose parent has already ended
//   pid-zero, pid-one, pid-parent
//               ok, but runtime.json's pid is 0, 1 or the launcher's pid
//   pid-above   ok, but runtime.json's pid is a process above the launcher:
//               FIXTURE_UP levels up (1: the launcher's parent)
//   leave       ok, and the page then tries to go to another origin with a
//               path and a query (which velmora.log must not keep)
//   crash-later ok at the first start; from the second start on it answers,
//               then ends with status 3 once the page has loaded
//   exit-markup writes a line of HTML mark-up to its log, then ends at once
//               with status 1
//   saver       ok; when its standard input ends (Velmora asks it to stop)
//               it takes a moment to "save", records {event: "saved"} with
//               VL_STOP_GRACE_MS, and ends
//   stubborn    ok with a helper child; ignores the end of its input and
//               SIGTERM, so only the forced end of its tree stops it
//
// Started by Velmora (VL_STOP_GRACE_MS set), every mode but stubborn ends at
// once when its standard input ends, the way Velmora asks a server to stop
// (so no test waits out the grace).
//
// The launcher runs the server under a watcher process of its own, so the
// launcher is the server's grandparent.
"use strict";

const fs = require("fs");
const http = require("http");
const net = require("net");
const path = require("path");
const { spawn } = require("child_process");

const mode = process.env.FIXTURE_MODE || "ok";
const role = process.env.FIXTURE_ROLE || "child";

function record(entry) {
  const line = JSON.stringify({ role, pid: process.pid, ...entry }) + "\n";
  if (process.env.FIXTURE_RECORD) fs.appendFileSync(process.env.FIXTURE_RECORD, line);
}

function port() {
  const at = process.argv.indexOf("--port");
  return at >= 0 ? Number(process.argv[at + 1]) : 0;
}

function writeRuntime(info) {
  const target = path.join(process.env.VL_HOME, "runtime.json");
  fs.writeFileSync(target + ".tmp", JSON.stringify(info));
  fs.renameSync(target + ".tmp", target);
}

const page = `<!doctype html><html><head><meta charset="utf-8"><title>Fixture</title></head>
<body style="background:#12162f;color:#ffd666">fixture page
<script>fetch("/loaded");</script>${mode === "leave" ? `<script>fetch("/loaded").then(() => { location.href = "http://example.invalid/secret-path?token=s3cret"; });</script>` : ""}</body></html>`;

// Starts recorded before this one (FIXTURE_RECORD is shared by every start).
function earlierStarts() {
  try {
    return fs.readFileSync(process.env.FIXTURE_RECORD, "utf8").split("\n").filter((l) => l.includes('"event":"start"')).length;
  } catch (e) {
    return 0;
  }
}

let exitAfterLoad = false;
const MARKUP_LINE = `<b>not bold</b> <img src=x onerror="document.title='ran'"> & done`;

function httpServer() {
  return http.createServer((req, res) => {
    record({ event: "request", path: req.url, ua: req.headers["user-agent"] || "" });
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    res.end(page);
    if (exitAfterLoad && req.url === "/loaded") res.on("finish", () => process.exit(3));
  });
}

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch (e) {
    return 0;
  }
}

function pidFor(mode) {
  if (mode === "pid-zero") return 0;
  if (mode === "pid-one") return 1;
  if (mode === "pid-parent") return parentOf(process.ppid);
  if (mode === "pid-above") {
    let pid = parentOf(process.ppid);
    for (let up = Number(process.env.FIXTURE_UP || 1); up > 0; up--) pid = parentOf(pid);
    return pid;
  }
  return process.pid;
}

function serve(host, urlHost, listenPort, pid) {
  const server = httpServer();
  server.listen(listenPort, host, () => {
    const url = `http://${urlHost}:${server.address().port}/`;
    writeRuntime({ url, pid, note: "fixture" });
    record({ event: "listening", url });
  });
}

exitAfterLoad = mode === "crash-later" && earlierStarts() > 0;
record({
  event: "start",
  // Exactly as started, program path first.
  cmdline: fs.readFileSync("/proc/self/cmdline", "utf8").split("\0").slice(0, -1),
  cwd: process.cwd(),
  home: process.env.VL_HOME,
  app: process.env.VL_APP,
  ppid: process.ppid,
  launcher: parentOf(process.ppid),
});
console.log("fixture stdout line");
console.error("fixture stderr line");

// Velmora asks by closing standard input; 'end' comes only while it is read.
// Started otherwise (no VL_STOP_GRACE_MS), its input is left alone.
const askable = Boolean(process.env.VL_STOP_GRACE_MS);
if (askable) process.stdin.on("data", () => {});
if (!askable) {
  // nothing to listen to
} else if (mode === "saver") {
  process.stdin.on("end", () => {
    setTimeout(() => {
      record({ event: "saved", grace: process.env.VL_STOP_GRACE_MS });
      process.exit(0);
    }, 300);
  });
} else if (mode === "stubborn") {
  process.on("SIGTERM", () => record({ event: "sigterm ignored" }));
  process.stdin.on("end", () => record({ event: "stdin end ignored" }));
} else {
  process.stdin.on("end", () => process.exit(0));
}
if (askable) process.stdin.resume();

if (role === "grandchild") {
  // Below it one more process, so the tree is three deep.
  const leaf = spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"], { stdio: "ignore" });
  record({ event: "leaf", leaf: leaf.pid });
  serve("127.0.0.1", "127.0.0.1", 0, process.pid);
} else if (mode === "helpers") {
  const plain = spawn("sleep", ["300"], { stdio: "ignore" });
  const orphaner = spawn("/bin/sh", ["-c", "sleep 300 & echo $!"], { detached: true, stdio: ["ignore", "pipe", "ignore"] });
  let orphan = "";
  orphaner.stdout.on("data", (d) => (orphan += d));
  orphaner.on("exit", () => {
    record({ event: "helpers", plain: plain.pid, orphan: Number(orphan.trim()) });
    serve("127.0.0.1", "127.0.0.1", port(), process.pid);
  });
} else if (mode === "stubborn") {
  const helper = spawn("sleep", ["300"], { stdio: "ignore" });
  record({ event: "helper", helper: helper.pid });
  serve("127.0.0.1", "127.0.0.1", port(), process.pid);
} else if (mode === "ok" || mode === "saver" || mode === "crash-later" || mode === "leave" || mode.startsWith("pid-")) {
  serve("127.0.0.1", "127.0.0.1", port(), pidFor(mode));
} else if (mode === "slow") {
  setTimeout(() => serve("127.0.0.1", "127.0.0.1", port(), process.pid), 1000);
} else if (mode === "exit1") {
  process.exit(1);
} else if (mode === "exit-markup") {
  console.error(MARKUP_LINE);
  process.exit(1);
} else if (mode === "sigterm") {
  process.kill(process.pid, "SIGTERM");
} else if (mode === "http10") {
  const server = net.createServer((socket) => {
    socket.on("error", () => {});  // the probe hangs up after 32 bytes
    socket.once("data", (data) => {
      record({ event: "request", path: String(data).split(" ")[1], ua: "" });
      socket.end("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
  });
  server.listen(port(), "127.0.0.1", () => {
    writeRuntime({ url: `http://127.0.0.1:${server.address().port}/`, pid: process.pid });
  });
} else if (mode === "localhost") {
  serve("::", "localhost", port(), process.pid);  // both address families
} else if (mode === "never") {
  setInterval(() => {}, 1000);
} else if (mode === "grandchild") {
  const child = spawn(process.execPath, [__filename], {
    detached: true,
    stdio: "inherit",
    env: { ...process.env, FIXTURE_ROLE: "grandchild" },
  });
  record({ event: "spawned", grandchild: child.pid });
  setInterval(() => {}, 1000);
} else {
  console.error(`unknown FIXTURE_MODE ${mode}`);
  process.exit(2);
}
