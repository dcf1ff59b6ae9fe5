// Runs the chat script of a minichat page as a browser would, over a small
// stand-in for the page's table and input: loads /default.html?id=DOMAIN,
// lets the script poll "/jchat.html" with its FormData posts, types LINE
// after half a second, and prints the table's rows after SECONDS.
//   usage: node minichat_page.js ORIGIN DOMAIN LINE SECONDS
const vm = require('vm');
const [origin, domain, line, seconds] = process.argv.slice(2);

(async () => {
  const page = await (await fetch(origin + '/default.html?id=' + domain)).text();
  const m = page.match(/<script>(const queryString[\s\S]*?)<\/script>/);
  if (!m) {
    console.log('NO SCRIPT');
    process.exit(1);
  }
  const rows = [];
  const newRow = () => {
    const r = {cells: []};
    r.insertCell = () => {
      const c = {innerHTML: ''};
      r.cells.push(c);
      return c;
    };
    return r;
  };
  for (let i = 0; i < 18; i++) rows.push(newRow());
  const table = {
    deleteRow: (i) => rows.splice(i, 1),
    tBodies: [{insertRow: () => { const r = newRow(); rows.push(r); return r; }}],
  };
  const input = {value: ''};
  const context = {
    window: {location: {search: '?id=' + domain}},
    location: {origin},
    document: {getElementById: () => table, getElementsByName: () => [input]},
    URLSearchParams, FormData, Request, fetch, setTimeout, Math, Date, parseInt,
  };
  vm.createContext(context);
  vm.runInContext(m[1], context);
  setTimeout(() => {
    input.value = line;
    vm.runInContext('sendit({keyCode: 13})', context);
  }, 500);
  setTimeout(() => {
    for (const r of rows) if (r.cells.length && r.cells[0].innerHTML) console.log(r.cells[0].innerHTML);
    process.exit(0);
  }, Number(seconds) * 1000);
})();
