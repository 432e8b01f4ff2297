// Test server for the web-app end-to-end tests: a page that uses what a real
// web app uses (a login cookie, localStorage, IndexedDB, downloads, links
// that leave the app) and reports what it sees back to this server, which
// appends every start, request and report as one JSON line to
// FIXTURE_RECORD. FIXTURE_MODE picks the page:
//
//   state      reads and then writes a cookie, localStorage and IndexedDB;
//              reports its width (zoom) at load and on every resize
//   download   downloads report.csv twice and a broken file once
//   links      hostile new-window requests on its own, and link targets
//              for the test to click
//   permission a button that asks for the notification permission
//   keys       a text with a word three times, and an editor that takes
//              Ctrl+F for itself
//   newwin     a target="_blank" link and a window.open, both to the
//              server's own pages (/second, /third: the same page)
//   token      reports what a script sees of the cookies, then asks the
//              server for /api once
//   squatter   names in runtime.json first the port FIXTURE_SQUATTER_PORT
//              (held by someone else) and only once velmora.log says that
//              Velmora will not probe it, its own; then as "token"
//   unsaved    a text box whose words are unsaved until the page is left: a
//              beforeunload handler holds the close; reports input, keys,
//              the handler's runs and a heartbeat (which stops while the
//              leave/stay question is on screen)
//   keylog     reports the keys the page receives
//   hung       has a beforeunload handler and a heartbeat; at its tenth
//              beat its script never returns: it cannot answer a close
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");

const mode = process.env.FIXTURE_MODE || "state";

function record(entry) {
  fs.appendFileSync(process.env.FIXTURE_RECORD, JSON.stringify({ pid: process.pid, ...entry }) + "\n");
}

const port = Number(process.argv[process.argv.indexOf("--port") + 1]);
record({
  event: "start", port, token: process.env.VL_TOKEN || null, nodeEnv: process.env.NODE_ENV || null,
  argv: process.argv,
});

const common = `
const instance = String(Math.random());
function report(entry) {
  return fetch("/report", { method: "POST", keepalive: true, body: JSON.stringify({ instance, ...entry }) });
}`;

const pages = {
  state: `<body style="margin:0;background:#12162f;color:#ffd666">state<script>${common}
function db() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open("app", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("kv");
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}
async function idbGet(key) {
  const d = await db();
  return new Promise((resolve) => {
    const get = d.transaction("kv").objectStore("kv").get(key);
    get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
    get.onerror = () => resolve("error");
  });
}
async function idbPut(key, value) {
  const d = await db();
  return new Promise((resolve, reject) => {
    const t = d.transaction("kv", "readwrite");
    t.objectStore("kv").put(value, key);
    t.oncomplete = resolve;
    t.onerror = () => reject(t.error);
  });
}
(async () => {
  const stored = localStorage.getItem("setting");
  await report({ event: "state", local: stored, idb: await idbGet("record"), width: innerWidth });
  addEventListener("resize", () => report({ event: "resize", width: innerWidth }));
  if (stored === null) {
    localStorage.setItem("setting", "compact");
    await idbPut("record", { note: "kept" });
    await fetch("/login");
    await report({ event: "written" });
  }
})();
</script></body>`,

  download: `<body style="margin:0;background:#12162f;color:#ffd666">download<script>${common}
report({ event: "page" });
setInterval(() => report({ event: "alive" }), 300);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  await wait(300);
  location.href = "/report.csv";
  await wait(1500);
  location.href = "/report.csv";
  await wait(1500);
  location.href = "/broken.csv";
})();
</script></body>`,

  links: `<style>
body { margin: 0; background: #12162f; font: 20px sans-serif; }
a, button { display: block; box-sizing: border-box; width: 100%; height: 60px; margin: 0; border: 0;
            color: #ffd666; background: #1d2450; text-align: left; font: inherit; }
</style><body>
<a id="file" target="_blank" href="file:///etc/passwd">file</a>
<a id="custom" target="_blank" href="x-velmora-test://run?cmd=1">custom scheme</a>
<a id="loopback" target="_blank" href="http://localhost:${port}/other">loopback</a>
<a id="javascript" target="_blank" href="javascript:void(0)">javascript</a>
<a id="same" href="https://example.org/same-window">same window</a>
<a id="help" target="_blank" href="HTTPS://Example.COM:443/a/../help?x=1#top">help</a>
<button id="open" onclick="window.open('http://example.org/open path')">open</button>
<button id="ping">ping</button>
<a id="scripted" target="_blank" href="https://example.com/scripted-click" style="height:10px">scripted</a>
<script>${common}
for (const el of document.querySelectorAll("a, button"))
  el.addEventListener("click", () => report({ event: "click", id: el.id }));
report({ event: "page" });
// Without a user gesture: none of these may open anything.
window.open("https://example.com/on-load");
document.getElementById("scripted").click();
setTimeout(() => {
  window.open("https://example.com/later");
  report({ event: "hostile-done" });
}, 200);
</script></body>`,
};

pages.permission = `<body style="margin:0;background:#12162f">
<button id="ask" style="display:block;width:100%;height:60px">ask</button>
<script>${common}
document.getElementById("ask").addEventListener("click", async () => {
  report({ event: "asking" });
  report({ event: "answer", result: await Notification.requestPermission() });
});
report({ event: "page", supported: typeof Notification });
</script></body>`;

pages.keys = `<body style="margin:0;background:#12162f;color:#ffd666;font:20px sans-serif">
<textarea id="editor" style="display:block;box-sizing:border-box;width:100%;height:60px;margin:0"></textarea>
<p>apple banana Apple cherry apple</p>
<script>${common}
report({ event: "page" });
document.getElementById("editor").addEventListener("keydown", (e) => {
  if (e.ctrlKey && e.key === "f") {
    e.preventDefault();
    report({ event: "editor-find" });
  }
});
</script></body>`;

pages.newwin = `<style>
body { margin: 0; background: #12162f; font: 20px sans-serif; }
a, button { display: block; box-sizing: border-box; width: 100%; height: 60px; margin: 0; border: 0;
            color: #ffd666; background: #1d2450; text-align: left; font: inherit; }
</style><body>
<a id="blank" target="_blank" href="/second">blank</a>
<button id="open" onclick="window.open('/third')">open</button>
<script>${common}
report({ event: "page", path: location.pathname });
</script></body>`;
pages.token = `<body style="margin:0;background:#12162f;color:#ffd666">token<script>${common}
(async () => {
  await fetch("/api");
  await report({ event: "cookies", seen: document.cookie });
})();
</script></body>`;
pages.squatter = pages.token;

pages.unsaved = `<body style="margin:0;background:#12162f">
<textarea id="note" style="display:block;width:100%;height:200px"></textarea>
<script>${common}
let beat = 0;
document.getElementById("note").addEventListener("input", (e) => report({ event: "input", value: e.target.value }));
addEventListener("keydown", (e) => report({ event: "key", key: e.key }));
addEventListener("beforeunload", (e) => {
  report({ event: "beforeunload" });
  e.preventDefault();
  e.returnValue = "unsaved words";
});
setInterval(() => report({ event: "alive", beat: ++beat }), 200);
report({ event: "page" });
</script></body>`;

pages.hung = `<body style="margin:0;background:#12162f">hung<script>${common}
addEventListener("beforeunload", (e) => {
  e.preventDefault();
  e.returnValue = "never asked";
});
let beat = 0;
setInterval(() => {
  report({ event: "alive", beat: ++beat });
  if (beat === 10) for (;;) {}
}, 100);
</script></body>`;

pages.keylog = `<body style="margin:0;background:#12162f">keys<script>${common}
addEventListener("keydown", (e) => report({ event: "key", key: e.key }));
report({ event: "page" });
</script></body>`;

const server = http.createServer((req, res) => {
  if (req.url === "/report" && req.method === "POST") {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      record({ event: "report", report: JSON.parse(body) });
      res.end();
    });
    return;
  }
  record({
    event: "request",
    path: req.url,
    cookie: req.headers.cookie || "",
    ua: req.headers["user-agent"] || "",
    cache: req.headers["cache-control"] || "",
  });
  if (req.url === "/login") {
    res.writeHead(204, { "Set-Cookie": "login=kept; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax" });
    res.end();
  } else if (req.url === "/report.csv") {
    res.writeHead(200, { "Content-Type": "text/csv", "Content-Disposition": 'attachment; filename="report.csv"' });
    res.end("id,value\n1,fresh\n");
  } else if (req.url === "/broken.csv") {
    res.writeHead(200, {
      "Content-Type": "text/csv",
      "Content-Disposition": 'attachment; filename="broken.csv"',
      "Content-Length": "100000",
    });
    res.write("id,value\n");
    setTimeout(() => res.destroy(), 200);
  } else if (req.url === "/" || (mode === "newwin" && (req.url === "/second" || req.url === "/third"))) {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    res.end(`<!doctype html><html><head><meta charset="utf-8"><title>Web app</title></head>${pages[mode]}</html>`);
  } else {
    res.writeHead(404);
    res.end();
  }
});

// Ends as soon as Velmora asks (its standard input ends).
if (process.env.VL_STOP_GRACE_MS) {
  process.stdin.on("data", () => {});
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
}

function writeRuntimeJson(url) {
  const target = path.join(process.env.VL_HOME, "runtime.json");
  fs.writeFileSync(target + ".tmp", JSON.stringify({ url, pid: process.pid }));
  fs.renameSync(target + ".tmp", target);
}

server.listen(port, "127.0.0.1", () => {
  const url = `http://127.0.0.1:${server.address().port}/`;
  record({ event: "listening", url });
  if (mode !== "squatter") return writeRuntimeJson(url);
  writeRuntimeJson(`http://127.0.0.1:${process.env.FIXTURE_SQUATTER_PORT}/`);
  const velmoraLog = path.join(process.env.VL_HOME, "velmora.log");
  const timer = setInterval(() => {
    let text = "";
    try {
      text = fs.readFileSync(velmoraLog, "utf8");
    } catch (_) {}
    if (!text.includes("readiness probe not sent")) return;
    clearInterval(timer);
    writeRuntimeJson(url);
    record({ event: "switched", url });
  }, 50);
});
