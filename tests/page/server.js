'use strict';
// Serves the page files the way the shells do: three fixed paths, each with the
// application's content-security policy, and nothing else.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const SRC = path.resolve(__dirname, '..', '..', 'src');

const CSP =
  "default-src 'self' ipc: ipc://localhost; script-src 'self'; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "connect-src 'self' ipc: ipc://localhost";

const FILES = {
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
  '/main.js': ['main.js', 'text/javascript; charset=utf-8'],
};

function startServer() {
  const server = http.createServer((request, response) => {
    const entry = request.method === 'GET' ? FILES[new URL(request.url, 'http://x').pathname] : undefined;
    if (!entry) {
      response.writeHead(404, { 'Content-Security-Policy': CSP, 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    fs.readFile(path.join(SRC, entry[0]), (error, body) => {
      if (error) {
        response.writeHead(500, { 'Content-Type': 'text/plain' });
        response.end(String(error));
        return;
      }
      response.writeHead(200, {
        'Content-Type': entry[1],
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

module.exports = { startServer, CSP };
