// ftp-srv (from npm, installed by scripts/bootstrap --dev) set up as a terminal: one user whose
// login lands in /fr0/APP of ROOT, active mode, on 127.0.0.1:PORT. Its own log (bunyan) goes to
// standard output.
// Usage: node ftp_srv_terminal.js MODULES PORT ROOT USER PASSWORD
'use strict';
const [modules, port, root, user, password] = process.argv.slice(2);
const FtpSrv = require(require('path').join(modules, 'ftp-srv'));

const server = new FtpSrv({url: `ftp://127.0.0.1:${port}`, anonymous: false, pasv_url: '127.0.0.1'});
server.on('login', ({username, password: given}, resolve, reject) => {
  if (username === user && given === password)
    resolve({root, cwd: '/fr0/APP'});
  else
    reject(new Error('Login incorrect'));
});
server.listen();
