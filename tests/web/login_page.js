// Runs the scripts of the login page as a browser would: loads /login.html
// with the cookie, fills the form fields, calls one of the page's send
// functions, and waits for the page to go back to its referrer (what it
// does once the POST was answered OK). The fetch keeps the cookie as a
// browser does and prints the cookie the answer set.
//   usage: node login_page.js ORIGIN COOKIE FUNCTION FIELDS_JSON
const vm = require('vm');
const [origin, cookie, fn, fields] = process.argv.slice(2);
let jar = cookie;

const browserFetch = async (request) => {
  const headers = new Headers(request.headers);
  if (jar) headers.set('cookie', 'kerova=' + jar);
  const body = request.method === 'POST' ? await request.formData() : undefined;
  const r = await fetch(request.url, {method: request.method, body, headers});
  const set = r.headers.get('set-cookie');
  const m = set && set.match(/kerova=([0-9a-f]{32})/);
  if (m) jar = m[1];
  return r;
};

(async () => {
  const page = await (await browserFetch(new Request(origin + '/login.html'))).text();
  const scripts = [...page.matchAll(/<script>(function sendRequest[\s\S]*?)<\/script>/g)].map((m) => m[1]);
  if (scripts.length !== 2) {
    console.log('SCRIPTS ' + scripts.length);
    process.exit(1);
  }
  const values = JSON.parse(fields);
  const elements = {};
  for (const k of Object.keys(values)) elements[k] = {value: values[k]};
  const document = {getElementById: (id) => elements[id], referrer: origin + '/default.html'};
  let left = null;
  document.location = {set href(v) { left = v; }};
  const context = {document, location: {origin}, FormData, Request, fetch: browserFetch};
  vm.createContext(context);
  for (const s of scripts) vm.runInContext(s, context);
  vm.runInContext(fn + '()', context);
  const end = Date.now() + 15000;
  const wait = () => {
    if (left !== null) {
      console.log('DONE ' + jar);
      process.exit(0);
    }
    if (Date.now() > end) {
      console.log('TIMEOUT');
      process.exit(1);
    }
    setTimeout(wait, 20);
  };
  wait();
})();
