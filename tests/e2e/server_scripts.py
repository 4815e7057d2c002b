"""Small server scripts that tell the test what the launcher gave them."""

# Writes report.json in its working directory: what it was started with, then listens on
# PORT (or any port) on the loopback address until it is ended.
REPORTING_SERVER = r"""
const fs = require('fs');
const http = require('http');
let stdin = '';
try { stdin = fs.readFileSync(0, 'utf8'); } catch (e) { stdin = 'error: ' + e.code; }
const server = http.createServer((req, res) => { res.end('ok'); });
server.listen(Number(process.env.PORT || 0), '127.0.0.1', () => {
  console.log('server out');
  console.error('server err');
  fs.writeFileSync('report.json', JSON.stringify({
    cwd: process.cwd(),
    argv: process.argv.slice(1),
    env: process.env,
    stdin: stdin,
    port: server.address().port,
    pid: process.pid,
  }));
});
"""

# REPORTING_SERVER that ignores the signals a console sends (node maps the Windows console's
# Ctrl-C to SIGINT and its closing to SIGHUP), noting each in ignored.txt.
IGNORING_SERVER = r"""
for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(name, () => require('fs').appendFileSync('ignored.txt', name + '\n'));
}
""" + REPORTING_SERVER

# Answers requests, and once the launcher has handed its URL to the browser (which it does after
# its banner; the case puts a recording opener in place, which writes opened.txt) ends after a
# line to each stream: with the exit status in QM_TEST_END (default 3), or by the signal it names
# (such as SIGKILL). Without an opener it ends 30 s after the first request.
FAILING_SERVER = r"""
const fs = require('fs');
const http = require('http');
const end = process.env.QM_TEST_END || '3';
let waiting = false;
function fail() {
  console.log('about to fail');
  console.error('failing now');
  if (end.startsWith('SIG')) process.kill(process.pid, end);
  process.exit(Number(end));
}
const server = http.createServer((req, res) => {
  res.end('ok');
  if (waiting) return;
  waiting = true;
  const deadline = Date.now() + 30000;
  const poll = setInterval(() => {
    if (fs.existsSync('opened.txt') || Date.now() > deadline) { clearInterval(poll); fail(); }
  }, 20);
});
server.listen(Number(process.env.PORT), '127.0.0.1');
"""

# Reports like REPORTING_SERVER; a Ctrl-C makes it exit with status 5 on its own.
INTERRUPTED_SERVER = r"""
const fs = require('fs');
const http = require('http');
process.on('SIGINT', () => process.exit(5));
const server = http.createServer((req, res) => { res.end('ok'); });
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify({port: server.address().port, pid: process.pid}));
});
"""

# Reports like REPORTING_SERVER, but answers every request with the status in the environment
# variable QM_TEST_STATUS (default 200) and appends each request's time (milliseconds since the
# epoch) and path to requests.txt.
STATUS_SERVER = r"""
const fs = require('fs');
const http = require('http');
const status = Number(process.env.QM_TEST_STATUS || 200);
const server = http.createServer((req, res) => {
  fs.appendFileSync('requests.txt', Date.now() + ' ' + req.url + '\n');
  res.writeHead(status);
  res.end();
});
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify({env: process.env, port: server.address().port}));
});
"""

# Accepts connections on PORT and never answers.
SILENT_SERVER = r"""
const fs = require('fs');
const net = require('net');
const held = [];
const server = net.createServer((socket) => { held.push(socket); });
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify({port: server.address().port}));
});
"""

# Writes what it was given, then ends with an error before it ever listens.
DYING_SERVER = r"""
const fs = require('fs');
fs.writeFileSync('report.json', JSON.stringify({env: process.env}));
console.error('server.js: cannot start: configuration missing');
process.exit(7);
"""

# Writes what it was given and stays, without listening anywhere.
IDLE_SERVER = r"""
const fs = require('fs');
fs.writeFileSync('report.json', JSON.stringify({env: process.env}));
setInterval(() => {}, 1000);
"""

# Listens at once, but holds every answer until the moment in QM_TEST_ANSWER_AT (milliseconds
# since the epoch), which the test counts from the launcher's start.
LATE_SERVER = r"""
const fs = require('fs');
const http = require('http');
const answerAt = Number(process.env.QM_TEST_ANSWER_AT);
const server = http.createServer((req, res) => {
  setTimeout(() => res.end('ok'), Math.max(0, answerAt - Date.now()));
});
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify({port: server.address().port}));
});
"""

# Reports like REPORTING_SERVER, then writes 50 MB to each of stdout and stderr in 64 KiB
# pieces, yielding to its event loop between pieces, and writes done.json at the end.
LOUD_SERVER = r"""
const fs = require('fs');
const http = require('http');
const piece = Buffer.alloc(65536, 'quillmoor server output\n');
const server = http.createServer((req, res) => { res.end('ok'); });
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify({port: server.address().port, pid: process.pid}));
  let left = 800;
  const next = () => {
    if (left-- === 0) {
      fs.writeFileSync('done.json', '{}');
      return;
    }
    fs.writeSync(1, piece);
    fs.writeSync(2, piece);
    setImmediate(next);
  };
  next();
});
"""
