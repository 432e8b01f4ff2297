// The update tests' download site, run by node.exe under Wine: serves the
// files of one folder on 127.0.0.1:<port> and appends each request's path
// and answer status ("GET /name 200") to a log, so a test can tell what the
// program fetched, and that it was served.
//   node server.js <folder> <port> <log> [slow]
// With "slow", installers (.exe, .msi) trickle out, 4 KiB every 100 ms: an
// update's download that a test can cancel halfway.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");

const [folder, port, log, mode] = process.argv.slice(2);
http
  .createServer((req, res) => {
    const name = decodeURIComponent(req.url.split("?")[0]).replace(/^\/+/, "");
    const file = path.join(folder, name);
    if (name.includes("..") || name.includes("/") || !fs.existsSync(file)) {
      fs.appendFileSync(log, `${req.method} /${name} 404\n`);
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(file);
    fs.appendFileSync(log, `${req.method} /${name} 200\n`);
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    if (mode !== "slow" || !/\.(exe|msi)$/.test(name)) {
      res.end(body);
      return;
    }
    let sent = 0;
    const timer = setInterval(() => {
      const next = Math.min(sent + 4096, body.length);
      res.write(body.subarray(sent, next));
      sent = next;
      if (sent === body.length) {
        clearInterval(timer);
        res.end();
      }
    }, 100);
    res.on("close", () => clearInterval(timer));
  })
  .listen(Number(port), "127.0.0.1", () => fs.appendFileSync(log, "listening\n"));
