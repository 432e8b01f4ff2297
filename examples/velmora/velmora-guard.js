// velmora-guard: only Velmora's own window may use this server.
//
// A server on 127.0.0.1 can be reached by every program of every account on
// the computer and by any web page open in the user's ordinary browser
// (blind cross-site requests, port scans, DNS rebinding). Velmora starts the
// server with a fresh secret in the environment, VL_TOKEN (64 hex digits,
// new at every start), and gives the same secret to its window alone, as the
// cookie velmora_token (HttpOnly: no page script can read it). This guard
// answers 403 Forbidden to
//   - a request without that cookie, or with another value;
//   - a Host header other than 127.0.0.1:PORT or localhost:PORT, PORT being
//     the port the request came in on (a foreign name pointed at 127.0.0.1:
//     DNS rebinding);
//   - a method other than GET, HEAD and OPTIONS whose Origin header names
//     another origin (a form or fetch from a foreign page).
// Without VL_TOKEN (the server was not started by Velmora) it refuses
// everything.
//
// GET must change nothing on your server: the cookie is SameSite=Lax, so a
// link from another page that the user follows in the window still carries
// it. Make every change a POST (or PUT, PATCH, DELETE).
//
// Copy this file next to your server.js. With plain Node.js:
//
//   const guard = require("./velmora-guard")();
//   http.createServer((req, res) => guard(req, res, () => handle(req, res)));
//
// With Express or Connect: app.use(require("./velmora-guard")());
"use strict";

const crypto = require("crypto");

const SAFE_METHODS = new Set(["GET", "HEAD", "OPTIONS"]);

function cookieValue(header, name) {
  for (const part of (header || "").split(";")) {
    const eq = part.indexOf("=");
    if (eq >= 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return undefined;
}

function sameSecret(given, expected) {
  const a = Buffer.from(String(given));
  const b = Buffer.from(expected);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

// The reason to refuse the request, or null to let it through.
function refusal(req, token) {
  if (!token) return "VL_TOKEN is not set";
  const port = req.socket.localPort;
  const hosts = [`127.0.0.1:${port}`, `localhost:${port}`];
  if (!hosts.includes(String(req.headers.host || "").toLowerCase())) return "foreign Host";
  const given = cookieValue(req.headers.cookie, "velmora_token");
  if (given === undefined || !sameSecret(given, token)) return "no velmora_token cookie";
  const origin = req.headers.origin;
  if (!SAFE_METHODS.has(req.method) && origin !== undefined &&
      !hosts.some((host) => origin.toLowerCase() === `http://${host}`)) {
    return "foreign Origin";
  }
  return null;
}

// Returns the middleware: (req, res, next) calls next() for a request from
// Velmora's window and answers 403 to any other; `onRefuse(req, reason)`,
// when given, is told of each refusal.
module.exports = function velmoraGuard({ token = process.env.VL_TOKEN, onRefuse } = {}) {
  return function guard(req, res, next) {
    const reason = refusal(req, token);
    if (reason === null) return next();
    if (onRefuse) onRefuse(req, reason);
    res.writeHead(403, { "Content-Type": "text/plain; charset=utf-8", "Cache-Control": "no-store" });
    res.end("Forbidden\n");
  };
};
