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
  }));
});
"""

# Ends at once with exit code 3 after writing a line to each stream.
FAILING_SERVER = r"""
require('fs').writeFileSync('started.txt', 'yes');
console.log('about to fail');
console.error('failing now');
process.exit(3);
"""
