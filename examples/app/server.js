// A small sample application: serves a page at /app and answers at its root.
const http = require('http');
const fs = require('fs');
const path = require('path');

const port = Number(process.env.PORT || 3000);
const dataDir = process.env.DATA_DIR || path.join(__dirname, '..', 'data');
const visits = path.join(dataDir, 'visits.txt');

const server = http.createServer((req, res) => {
  if (req.url === '/app' || req.url === '/app/') {
    let count = 0;
    try { count = Number(fs.readFileSync(visits, 'utf8')) || 0; } catch (e) { count = 0; }
    count += 1;
    try { fs.writeFileSync(visits, String(count)); } catch (e) { /* data folder not writable */ }
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    res.end(`<!doctype html><title>Quillmoor demo</title><h1>Quillmoor demo</h1>` +
            `<p>Served by Node.js ${process.version} on port ${port}; visit ${count}.</p>`);
    return;
  }
  res.writeHead(req.url === '/' ? 200 : 404, {'Content-Type': 'text/plain'});
  res.end(req.url === '/' ? 'ok\n' : 'not found\n');
});

server.listen(port, '127.0.0.1', () => {
  console.log(`demo app listening on 127.0.0.1:${port}`);
});
