// A witness for the navigation tests: listens on a free port of 127.0.0.1,
// writes the port to <port file> and appends every request it gets to
// <request log>. A page that may not leave the server must never reach it.
//   node witness.js <port file> <request log>
"use strict";
const fs = require("fs");
const http = require("http");

const [portFile, requestLog] = process.argv.slice(2);
fs.writeFileSync(requestLog, "");
const server = http.createServer((req, res) => {
  fs.appendFileSync(requestLog, `${req.method} ${req.headers.host} ${req.url}\n`);
  res.writeHead(200, { "Content-Type": "text/plain" });
  res.end("witness\n");
});
server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(portFile + ".tmp", String(server.address().port));
  fs.renameSync(portFile + ".tmp", portFile);
});
