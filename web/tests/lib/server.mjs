// A static host on 127.0.0.1 at a free port that serves the one page, as any
// static host would, and keeps the path of every request it gets, so that a
// test sees what the page asked the host for.
import fs from 'node:fs';
import http from 'node:http';

export async function servePage(file, name = '/glowflock.html') {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.method === 'GET' && req.url === name) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(file));
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}${name}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
