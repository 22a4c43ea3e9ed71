'use strict';
// A loopback HTTP server for the browser tests: /ui/... serves the shipped
// interface folder, /wallpapers/<folder>/<file> serves the test's theme
// library (files on disk, or generated pictures for thumb.svg).
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.gif': 'image/gif',
  '.mp4': 'video/mp4',
  '.json': 'application/json',
};

// Serves `file` if it lies below `root`; byte ranges so that video can seek.
function sendFile(req, res, root, rel) {
  const file = path.resolve(root, '.' + path.posix.normalize('/' + rel));
  if (!file.startsWith(path.resolve(root) + path.sep)) { res.writeHead(403); res.end(); return; }
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) { res.writeHead(404); res.end(); return; }
    const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (range) {
      const start = range[1] ? Number(range[1]) : 0;
      const end = range[2] ? Math.min(Number(range[2]), st.size - 1) : st.size - 1;
      res.writeHead(206, { 'Content-Type': type, 'Content-Length': end - start + 1, 'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${start}-${end}/${st.size}` });
      fs.createReadStream(file, { start, end }).pipe(res);
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': st.size, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
}

function start({ uiDir, wallpapersDir, picture }) {
  const log = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = decodeURIComponent(url.pathname);
    log.push(p);
    if (p.startsWith('/ui/')) return sendFile(req, res, uiDir, p.slice(4));
    if (p.startsWith('/wallpapers/')) {
      const rel = p.slice('/wallpapers/'.length);
      const m = /^([^/]+)\/thumb\.svg$/.exec(rel);
      if (m && picture) {
        res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
        res.end(picture(m[1]));
        return;
      }
      return sendFile(req, res, wallpapersDir, rel);
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({ base, log, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { start };
