// The employee's own page in a real browser: Debian's chromium driven by playwright-core against
// kolva-server on the demo database. A link made through the API is opened in Spanish and English
// at 360 and 1280 px; the balances, the table and the chart are checked against the schedule JSON
// of the API, one explanation against the terminal's --explain table, the download against the
// API's PDF, the page against axe-core, the keyboard path to the download and every explanation,
// and the refusal page for an expired and a forged link. Screenshots go to KOLVA_SCREENSHOTS.
//
// Environment: KOLVA (the kolva program), KOLVA_SERVER (kolva-server), KOLVA_NODE_MODULES (where
// `npm ci` installed playwright-core and axe-core), KOLVA_SCREENSHOTS (a folder), CHROMIUM
// (default /usr/bin/chromium).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const KOLVA = need("KOLVA");
const KOLVA_SERVER = need("KOLVA_SERVER");
const SHOTS = need("KOLVA_SCREENSHOTS");
const requireFrom = createRequire(path.join(need("KOLVA_NODE_MODULES"), "node_modules", "x.js"));
const { chromium } = requireFrom("playwright-core");
const AXE_SOURCE = fs.readFileSync(requireFrom.resolve("axe-core/axe.min.js"), "utf8");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

const EMPLOYEE = "52345678";
const LOAN = "V-22-014";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "kolva-browser-"));
const DB = path.join(work, "demo.sqlite");
fs.mkdirSync(SHOTS, { recursive: true });

// --- The service -------------------------------------------------------------------------------

// Starts kolva-server on a free loopback port; resolves with its base URL and its log lines.
function startServer(extra) {
  return new Promise((resolve, reject) => {
    const child = spawn(KOLVA_SERVER, ["--db", DB, "--listen", "127.0.0.1:0", "--workers", "2",
                                       "--drain-seconds", "0", ...extra],
                        { stdio: ["ignore", "pipe", "pipe"] });
    const server = { child, log: "", base: null };
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("kolva-server did not listen within 15 s:\n" + server.log));
    }, 15000);
    // It says where it listens on its first line (standard error or output).
    const heard = (d) => {
      server.log += d;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(server.log);
      if (m && !server.base) {
        server.base = m[1];
        clearTimeout(timer);
        resolve(server);
      }
    };
    child.stderr.on("data", heard);
    child.stdout.on("data", heard);
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (!server.base) reject(new Error(`kolva-server ended (${code}):\n${server.log}`));
    });
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve();
    const timer = setTimeout(() => server.child.kill("SIGKILL"), 10000);
    server.child.on("exit", () => { clearTimeout(timer); resolve(); });
    server.child.kill("SIGTERM");
  });
}

// A request with a time limit.
async function get(url, headers = {}, method = "GET") {
  const res = await fetch(url, { method, headers, signal: AbortSignal.timeout(20000) });
  return { status: res.status, headers: res.headers, body: Buffer.from(await res.arrayBuffer()) };
}

// --- What the page must show, from the API and the database -------------------------------------

const grouped = (n) => {
  const s = String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return n < 0 ? "-" + s : s;
};
// The statement's rounding of a real balance to whole units: halves away from zero.
const units = (x) => Math.sign(x) * Math.round(Math.abs(Number(x.toPrecision(15))));
const sql = (q) => execFileSync("sqlite3", [DB, q], { encoding: "utf8" }).trim();

// The notes under each line of `kolva schedule --format table --explain`, by line number.
function terminalNotes() {
  const text = execFileSync(KOLVA, ["schedule", "--db", DB, "--employee", EMPLOYEE, "--loan", LOAN,
                                    "--format", "table", "--explain"], { encoding: "utf8" });
  const notes = new Map();
  let line = 0;
  for (const l of text.split("\n")) {
    const row = /^(\d{3,})\s/.exec(l);
    if (row) { line = Number(row[1]); notes.set(line, []); continue; }
    if (line && /^ {7}\S/.test(l)) notes.get(line).push(l.trim());
    else if (!/^ {7}/.test(l)) line = 0;
  }
  return notes;
}

// --- The run -----------------------------------------------------------------------------------

let server, browser, apiKey, schedule, link, loanValue, recordedBalance;
const tokens = [];

test.before(async () => {
  execFileSync(KOLVA, ["init", "--demo", "--db", DB]);
  fs.writeFileSync(path.join(work, "link.key"), randomBytes(48));
  // The portal's key is named after the employee, so that the API's statement names the same
  // user as the link's (a statement shows who asked for it).
  apiKey = execFileSync(KOLVA, ["serve", "key", "add", EMPLOYEE, "--keys",
                                path.join(work, "keys")], { encoding: "utf8" }).trim().split(/\s+/).pop();
  server = await startServer(["--api-keys", path.join(work, "keys"), "--link-key",
                              path.join(work, "link.key")]);
  const made = await get(`${server.base}/v1/employees/${EMPLOYEE}/loans/${LOAN}/links`,
                         { "X-API-Key": apiKey }, "POST");
  assert.equal(made.status, 201, made.body.toString());
  link = JSON.parse(made.body).url;
  tokens.push(link.slice(3));
  const s = await get(`${server.base}/v1/employees/${EMPLOYEE}/loans/${LOAN}/schedule?explain=true`,
                      { "X-API-Key": apiKey });
  assert.equal(s.status, 200);
  schedule = JSON.parse(s.body);
  loanValue = Number(sql(`SELECT VALOR FROM MSP WHERE EMPLEADO='${EMPLOYEE}' AND N_PRESTAMO='${LOAN}'`));
  recordedBalance = Number(sql(`SELECT VLRSALDO FROM MSP WHERE EMPLEADO='${EMPLOYEE}' AND N_PRESTAMO='${LOAN}'`));
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await stopServer(server);
  fs.rmSync(work, { recursive: true, force: true });
});

// Opens the link in a fresh context; fails on any refusal by the page's security policy.
async function open(url, { locale, width, javaScriptEnabled = true }) {
  const context = await browser.newContext({ locale, viewport: { width, height: 900 },
                                             acceptDownloads: true, javaScriptEnabled });
  const page = await context.newPage();
  const refused = [];
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) refused.push(m.text()); });
  page.on("pageerror", (e) => refused.push(String(e)));
  const response = await page.goto(url, { waitUntil: "load", timeout: 20000 });
  return { context, page, response, refused };
}

async function axeViolations(page) {
  await page.evaluate(AXE_SOURCE);  // evaluated by the driver, not as an inline script
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target).join(", ")})`);
}

for (const [lang, locale] of [["es", "es-CO"], ["en", "en-US"]]) {
  for (const width of [360, 1280]) {
    test(`the page in ${lang} at ${width} px shows the loan as the API gives it`, async () => {
      const { context, page, response, refused } = await open(server.base + link, { locale, width });
      try {
        assert.equal(response.status(), 200);
        const headers = response.headers();
        assert.match(headers["content-security-policy"], /default-src 'self'/);
        assert.equal(headers["set-cookie"], undefined);
        assert.equal(await page.getAttribute("html", "lang"), lang);
        assert.equal((await page.textContent("#employee")).trim(), EMPLOYEE);

        // The balances, each under its label; the projected one stands on the page's day.
        const href = await page.getAttribute("#download", "href");
        const asOf = decodeURIComponent(/as_of=([^&]+)/.exec(href)[1]);
        const day = asOf.slice(0, 10);
        let projected = loanValue;
        for (const r of schedule.rows) {
          if (r.why.source === "projection" && r.date && r.date <= day) projected = r.saldo;
        }
        assert.equal(await page.textContent("#recorded-balance"), grouped(units(recordedBalance)));
        assert.equal(await page.textContent("#projected-balance"), grouped(units(projected)));
        assert.equal(await page.textContent("#amount-to-pay"), grouped(schedule.totals.amount_to_pay));
        assert.match(await page.textContent("#recorded-balance-label"),
                     lang === "es" ? /Saldo registrado/ : /Recorded balance/);
        assert.match(await page.textContent("#projected-balance-label"),
                     lang === "es" ? /Saldo proyectado/ : /Projected balance/);

        // The table: one line per row of the schedule JSON, in its order.
        const lines = await page.$$eval("#schedule tbody tr", (trs) => trs.map((tr) => ({
          cls: tr.className,
          date: tr.querySelector("td.date time")?.getAttribute("datetime") ?? "",
          cells: Object.fromEntries([...tr.querySelectorAll("td.num")].map((td) =>
            [td.classList[1], td.textContent])),
          paid: tr.querySelector("td.paid").textContent,
          concept: tr.querySelector("td.concept").textContent,
        })));
        assert.equal(lines.length, schedule.rows.length);
        schedule.rows.forEach((r, i) => {
          const l = lines[i], what = `line ${i + 1}`;
          const recorded = r.why.source === "ledger";
          assert.equal(l.cls.includes("recorded"), recorded, what);
          assert.equal(l.cls.includes("projected"), !recorded, what);
          assert.equal(l.date, r.date, what);
          const shown = (n) => (n === 0 ? "" : grouped(n));
          assert.equal(l.cells.capital, shown(r.v_k), what);
          assert.equal(l.cells.interest, shown(r.v_i), what);
          assert.equal(l.cells.installment, shown(r.v_k + r.v_i), what);
          assert.equal(l.cells.insurance, shown(r.v_s), what);
          assert.equal(l.cells.balance, recorded ? "" : grouped(units(r.saldo)), what);
          assert.equal(l.paid.startsWith("!"), r.pagado === "!", what);
          assert.ok(l.concept.startsWith(r.concepto), what);
        });
        const foot = await page.$$eval("#schedule tfoot td.num", (tds) =>
          Object.fromEntries(tds.map((td) => [td.classList[1], td.textContent])));
        assert.equal(foot.capital, grouped(schedule.totals.capital));
        assert.equal(foot.interest, grouped(schedule.totals.interest));
        assert.equal(foot.installment, grouped(schedule.totals.installments));
        assert.equal(foot.insurance, grouped(schedule.totals.insurance));

        // The chart: a point per dated row at the balance standing after it, placed by a linear
        // scale of dates and of balances.
        const points = await page.$$eval("#balance-chart .point", (ps) => ps.map((p) => ({
          kind: p.classList.contains("recorded") ? "ledger" : "projection",
          line: Number(p.dataset.line), date: p.dataset.date, balance: Number(p.dataset.balance),
          x: p.tagName === "circle" ? Number(p.getAttribute("cx")) : Number(p.getAttribute("x")) + 3,
          y: p.tagName === "circle" ? Number(p.getAttribute("cy")) : Number(p.getAttribute("y")) + 3,
        })));
        let standing = loanValue;
        const expected = [];
        schedule.rows.forEach((r, i) => {
          if (!r.date) return;
          if (r.why.source === "projection") standing = r.saldo;
          expected.push({ kind: r.why.source, line: i + 1, date: r.date, balance: units(standing) });
        });
        assert.deepEqual(points.map(({ kind, line, date, balance }) => ({ kind, line, date, balance })),
                         expected);
        const dayOf = (iso) => Date.parse(iso + "T00:00:00Z") / 864e5;
        const first = points[0], last = points[points.length - 1];
        const high = points.reduce((a, p) => (p.balance > a.balance ? p : a));
        const low = points.reduce((a, p) => (p.balance < a.balance ? p : a));
        for (const p of points) {
          const x = first.x + (last.x - first.x) * (dayOf(p.date) - dayOf(first.date)) /
                    (dayOf(last.date) - dayOf(first.date));
          const y = low.y + (high.y - low.y) * (p.balance - low.balance) / (high.balance - low.balance);
          assert.ok(Math.abs(p.x - x) < 0.2 && Math.abs(p.y - y) < 0.2, `chart point of line ${p.line}`);
        }
        assert.ok((await page.textContent("#chart-text")).includes(grouped(loanValue)));
        assert.equal(await page.getAttribute("#balance-chart", "role"), "img");

        // One explanation, in the words of the terminal's table.
        const k = schedule.rows.findIndex((r) => r.why.source === "projection" && r.v_i > 0) + 1;
        await page.click(`#line-${k} summary`);
        assert.equal(await page.$eval(`#line-${k} details`, (d) => d.open), true);
        const notes = await page.$$eval(`#line-${k} details li`, (lis) => lis.map((li) => li.textContent));
        assert.deepEqual(notes, terminalNotes().get(k));
        assert.ok(await page.isVisible(`#line-${k} details li`));

        assert.deepEqual(await axeViolations(page), [], `axe in ${lang} at ${width} px`);
        // The whole page, and its first screens as the README shows them.
        await page.screenshot({ path: path.join(SHOTS, `self-service-${lang}-${width}-full.png`),
                                fullPage: true });
        const height = await page.evaluate(() => document.documentElement.scrollHeight);
        await page.screenshot({ path: path.join(SHOTS, `self-service-${lang}-${width}.png`), fullPage: true,
                                clip: { x: 0, y: 0, width, height: Math.min(height, width < 700 ? 2700 : 1900) } });
        assert.deepEqual(refused, []);
        assert.deepEqual(await context.cookies(), []);
      } finally {
        await context.close();
      }
    });
  }
}

test("the download is the API's statement, byte for byte", async () => {
  const { context, page } = await open(server.base + link, { locale: "es-CO", width: 1280 });
  try {
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: 30000 }),
                                          page.click("#download")]);
    const file = path.join(work, "downloaded.pdf");
    await download.saveAs(file);
    const got = fs.readFileSync(file);
    const asOf = decodeURIComponent(/as_of=([^&]+)/.exec(await page.getAttribute("#download", "href"))[1]);
    const api = await get(`${server.base}/v1/employees/${EMPLOYEE}/loans/${LOAN}/statement.pdf?as_of=${encodeURIComponent(asOf)}`,
                          { "X-API-Key": apiKey });
    assert.equal(api.status, 200);
    assert.equal(got.subarray(0, 5).toString(), "%PDF-");
    assert.ok(got.equals(api.body), `downloaded ${got.length} bytes, the API gave ${api.body.length}`);
    assert.match(download.suggestedFilename(), /V-22-014\.pdf$/);
  } finally {
    await context.close();
  }
});

test("keyboard alone reaches the download and every explanation", async () => {
  for (const width of [360, 1280]) {
    const { context, page } = await open(server.base + link, { locale: "es-CO", width });
    try {
      const wanted = await page.$$eval("#download, #schedule summary", (els) => els.length);
      const reached = new Set();
      // Every focusable element once, and a few more: a bounded walk.
      for (let i = 0; i < wanted + 40 && reached.size < wanted; i++) {
        await page.keyboard.press("Tab");
        const id = await page.evaluate(() => {
          const a = document.activeElement;
          if (a.id === "download") return "download";
          if (a.tagName === "SUMMARY") return a.closest("tr").id;
          return null;
        });
        if (id) reached.add(id);
        // Enter on the first explanation reached opens it.
        if (id === "line-1" && !(await page.$eval("#line-1 details", (d) => d.open))) {
          await page.keyboard.press("Enter");
          assert.equal(await page.$eval("#line-1 details", (d) => d.open), true);
        }
      }
      assert.equal(reached.size, wanted, `reached ${reached.size} of ${wanted} at ${width} px`);
      assert.ok(reached.has("download"));
    } finally {
      await context.close();
    }
  }
});

test("without JavaScript every explanation still opens; on paper a table without buttons", async () => {
  const { context, page } = await open(server.base + link, { locale: "es-CO", width: 1280,
                                                             javaScriptEnabled: false });
  try {
    assert.equal(await page.$$eval(".tools button", (b) => b.length), 0);
    await page.click("#line-2 summary");
    assert.equal(await page.$eval("#line-2 details", (d) => d.open), true);
    // On paper the schedule is a table, also from a phone, and only opened explanations print.
    await page.setViewportSize({ width: 360, height: 900 });
    await page.emulateMedia({ media: "print" });
    assert.equal(await page.$eval("#download", (a) => getComputedStyle(a).display), "none");
    assert.equal(await page.$eval("#line-1", (tr) => getComputedStyle(tr).display), "table-row");
    assert.equal(await page.$eval("#line-2 summary", (s) => getComputedStyle(s).display), "none");
  } finally {
    await context.close();
  }
  // With it, the page's own script adds its buttons.
  const live = await open(server.base + link, { locale: "es-CO", width: 1280 });
  try {
    assert.equal(await live.page.$$eval(".tools button", (b) => b.length), 2);
    await live.page.click(".tools button >> nth=0");
    assert.equal(await live.page.$$eval("#schedule details", (ds) => ds.every((d) => d.open)), true);
    assert.deepEqual(live.refused, []);
  } finally {
    await live.context.close();
  }
});

test("an expired or forged link shows the Spanish refusal page, with no data", async () => {
  // A link of a service whose links last one second, signed with the same key.
  const brief = await startServer(["--api-keys", path.join(work, "keys"), "--link-key",
                                   path.join(work, "link.key"), "--link-ttl", "1"]);
  let expired;
  try {
    const made = await get(`${brief.base}/v1/employees/${EMPLOYEE}/loans/${LOAN}/links`,
                           { "X-API-Key": apiKey }, "POST");
    assert.equal(made.status, 201);
    expired = JSON.parse(made.body).url;
  } finally {
    await stopServer(brief);
  }
  await new Promise((r) => setTimeout(r, 2200));
  const token = link.slice(3);
  const flip = (c) => (c === "A" ? "B" : "A");
  const forged = [
    "/s/" + token.slice(0, 20) + flip(token[20]) + token.slice(21),  // one character changed
    "/s/" + token.slice(0, -1) + flip(token.slice(-1)),               // the signature's end
    "/s/" + Buffer.from("made up by hand, not signed at all").toString("base64url"),
  ];
  tokens.push(expired.slice(3), ...forged.map((f) => f.slice(3)));
  for (const [what, url] of [["expired", expired], ...forged.map((f) => ["forged", f])]) {
    for (const suffix of ["", "/statement.pdf"]) {
      const { context, page, response, refused } = await open(server.base + url + suffix,
                                                              { locale: "en-US", width: 360 });
      try {
        assert.equal(response.status(), 403, `${what}${suffix}`);
        assert.match(response.headers()["content-security-policy"], /default-src 'self'/);
        assert.equal(await page.getAttribute("html", "lang"), "es");
        const text = await page.textContent("body");
        assert.match(text, /Este enlace ya no sirve/);
        for (const secret of [EMPLOYEE, LOAN, "Credito", grouped(loanValue)]) {
          assert.ok(!text.includes(secret) && !(await page.content()).includes(secret), secret);
        }
        assert.equal(await page.$$eval("table, svg, #download", (e) => e.length), 0);
        if (what === "expired" && suffix === "") {
          assert.deepEqual(await axeViolations(page), []);
          await page.screenshot({ path: path.join(SHOTS, "self-service-denied-360.png"), fullPage: true });
        }
        assert.deepEqual(refused, []);
      } finally {
        await context.close();
      }
    }
  }
});

test("a link whose loan is gone shows a page that says so, not an error text", async () => {
  const made = await get(`${server.base}/v1/employees/10203040/loans/C-25-010/links`,
                         { "X-API-Key": apiKey }, "POST");
  assert.equal(made.status, 201);
  const gone = JSON.parse(made.body).url;
  tokens.push(gone.slice(3));
  sql("DELETE FROM MSP WHERE EMPLEADO='10203040' AND N_PRESTAMO='C-25-010'");
  const { context, page, response, refused } = await open(server.base + gone, { locale: "es-CO", width: 360 });
  try {
    assert.equal(response.status(), 404);
    assert.match(response.headers()["content-type"], /^text\/html/);
    assert.match(await page.textContent("h1"), /No encontramos este préstamo/);
    assert.ok(!(await page.content()).includes("C-25-010"));
    assert.deepEqual(await axeViolations(page), []);
    assert.deepEqual(refused, []);
  } finally {
    await context.close();
  }
});

test("the page's own files come from the same origin, cached by their digest", async () => {
  for (const [name, type] of [["self-service.css", /^text\/css/], ["self-service.js", /^text\/javascript/]]) {
    const first = await get(`${server.base}/s/assets/${name}`);
    assert.equal(first.status, 200, name);
    assert.match(first.headers.get("content-type"), type);
    assert.match(first.headers.get("content-security-policy"), /default-src 'self'/);
    const etag = first.headers.get("etag");
    assert.match(etag, /^"[0-9a-f]{64}"$/);
    const again = await get(`${server.base}/s/assets/${name}`, { "If-None-Match": etag });
    assert.equal(again.status, 304, name);
  }
  assert.equal((await get(`${server.base}/s/assets/other.js`)).status, 404);
});

test("no token is written to the service's log", async () => {
  assert.ok(server.log.includes('"route":"/s/{token}"'), "the page's requests are logged");
  for (const t of tokens) assert.ok(!server.log.includes(t), "a token in the log");
});
