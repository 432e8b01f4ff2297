// The example server (examples/velmora) answers only Velmora's window: run
// for real with node, it is asked as the window asks and as other programs
// and pages would. Exits non-zero, naming each case that failed.
"use strict";

const assert = require("assert");
const child_process = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

const exampleDir = path.resolve(__dirname, "..", "..", "examples", "velmora");
const token = "0123456789abcdef".repeat(4);

function request(port, { method = "GET", path: target = "/", host, cookie, origin }) {
  return new Promise((resolve, reject) => {
    const headers = { Host: host === undefined ? `127.0.0.1:${port}` : host };
    if (cookie !== undefined) headers.Cookie = cookie;
    if (origin !== undefined) headers.Origin = origin;
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("error", reject);
    req.end(method === "POST" ? "{}" : undefined);
  });
}

async function waitForRuntimeJson(file, server) {
  for (let i = 0; i < 400; i++) {
    if (server.exitCode !== null) throw new Error(`the example server ended: ${server.exitCode}`);
    try {
      return JSON.parse(fs.readFileSync(file, "utf8"));
    } catch (_) {
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  throw new Error("the example server wrote no runtime.json within 10 s");
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "vl-example-guard-"));
  const env = { ...process.env, VL_HOME: home, VL_APP: "1", VL_TOKEN: token };
  const server = child_process.spawn(process.execPath, ["server.js", "--port", "0"], {
    cwd: exampleDir, env, stdio: ["ignore", "ignore", "inherit"],
  });
  let failures = 0;
  try {
    const info = await waitForRuntimeJson(path.join(home, "runtime.json"), server);
    const port = Number(new URL(info.url).port);
    const cookie = `velmora_token=${token}`;
    const own = `http://127.0.0.1:${port}`;
    const cases = [
      { name: "the window's request", ask: { cookie }, status: 200 },
      { name: "among other cookies", ask: { cookie: `a=1; ${cookie}; b=2` }, status: 200 },
      { name: "localhost as the host", ask: { cookie, host: `localhost:${port}` }, status: 200 },
      { name: "no cookie", ask: {}, status: 403 },
      { name: "another value", ask: { cookie: `velmora_token=${"f".repeat(64)}` }, status: 403 },
      { name: "a shorter value", ask: { cookie: `velmora_token=${token.slice(1)}` }, status: 403 },
      { name: "a foreign Host (DNS rebinding)", ask: { cookie, host: `attacker.example:${port}` }, status: 403 },
      { name: "the right host on another port", ask: { cookie, host: `127.0.0.1:${port + 1}` }, status: 403 },
      { name: "POST with a foreign Origin", ask: { cookie, method: "POST", path: "/api/info", origin: "http://attacker.example" }, status: 403 },
      { name: "POST with Origin null", ask: { cookie, method: "POST", path: "/api/info", origin: "null" }, status: 403 },
      { name: "POST from the server's own origin", ask: { cookie, method: "POST", path: "/api/info", origin: own }, status: 200 },
      { name: "GET with a foreign Origin", ask: { cookie, path: "/api/info", origin: "http://attacker.example" }, status: 200 },
    ];
    for (const c of cases) {
      const status = await request(port, c.ask);
      if (status !== c.status) {
        failures++;
        console.error(`FAILED: ${c.name}: status ${status}, expected ${c.status}`);
      } else {
        console.log(`ok: ${c.name}: ${status}`);
      }
    }
  } finally {
    server.kill("SIGKILL");
    fs.rmSync(home, { recursive: true, force: true });
  }
  assert.strictEqual(failures, 0, `${failures} case(s) failed`);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
