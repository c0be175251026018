'use strict';
// Serves the page files the way the shells do: every file of src/ and its folders (hidden ones
// left out) under its path, each with the application's content-security policy, and nothing
// else.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const SRC = path.resolve(__dirname, '..', '..', 'src');

const CSP =
  "default-src 'self' ipc: ipc://localhost; script-src 'self'; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "connect-src 'self' ipc: ipc://localhost";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
};

// "/index.html", "/lang/de.json", ...: the paths the shells' asset tables hold.
function pagePaths(dir = SRC, prefix = '') {
  const paths = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const relative = prefix + '/' + entry.name;
    if (entry.isDirectory()) paths.push(...pagePaths(path.join(dir, entry.name), relative));
    else paths.push(relative);
  }
  return paths;
}

function startServer() {
  const known = new Set(pagePaths());
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, 'http://x').pathname;
    if (request.method !== 'GET' || !known.has(pathname)) {
      response.writeHead(404, { 'Content-Security-Policy': CSP, 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    fs.readFile(path.join(SRC, pathname), (error, body) => {
      if (error) {
        response.writeHead(500, { 'Content-Type': 'text/plain' });
        response.end(String(error));
        return;
      }
      response.writeHead(200, {
        'Content-Type': TYPES[path.extname(pathname)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      response.end(body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

module.exports = { startServer, CSP, SRC };
