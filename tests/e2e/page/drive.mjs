// drive.mjs - drives orda-http's /ui page in the installed headless Chromium the way a person
// would, and writes what it saw as JSON lines on standard output for the test to judge:
//   {"browserPid": N}          as soon as the browser runs (the test kills it by this PID)
//   {"result": {...}}          at the end
// A fault of the script itself ends it with exit status 1 and its message on standard error.
//
//   node drive.mjs --url http://127.0.0.1:PORT --chromium /usr/bin/chromium --profile DIR
//                  --out DIR --scenario tour|hostile [--collection ID --start T --end T
//                  --limit N --area N,W,S,E --satellite SS]
// tour:    opens /ui, reads what it opened on; chooses the collection, the time range and the
//          page size and searches; drags the area from the north-west to the south-east
//          corner given; pages forward; hovers a row and a shape; clicks a shape, reads the
//          details panel and fetches its download link; keeps a screenshot (ui-page.png);
//          pages back and chooses one satellite.
// hostile: opens /ui on the collection and time range given, clicks the first row and reads
//          the details panel; reports whether any markup of the texts came alive.
import puppeteer from "puppeteer-core";
import path from "node:path";

function options(argv) {
  const o = {};
  for (let i = 2; i + 1 < argv.length; i += 2) o[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const k of ["url", "chromium", "profile", "out", "scenario"])
    if (!o[k]) throw new Error("missing --" + k);
  return o;
}

const o = options(process.argv);
const say = obj => process.stdout.write(JSON.stringify(obj) + "\n");

const browser = await puppeteer.launch({
  executablePath: o.chromium,
  headless: true,
  userDataDir: o.profile,
  env: { ...process.env, HOME: o.profile },
  protocolTimeout: 60000,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--window-size=1400,1000"],
});
say({ browserPid: browser.process().pid });

const result = { errors: [], offsite: [] };
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  page.setDefaultTimeout(30000);
  page.on("pageerror", e => result.errors.push("page: " + e.message));
  page.on("console", m => { if (m.type() === "error") result.errors.push("console: " + m.text()); });
  page.on("request", r => {
    const u = new URL(r.url());
    if (u.protocol !== "data:" && u.hostname !== "127.0.0.1") result.offsite.push(r.url());
  });
  await page.evaluateOnNewDocument(() => { window.__injected = []; });

  // Waits until a listing has ended (status done or failed) after the page's counter moved.
  const settled = async () => {
    await page.waitForFunction(() => {
      const s = document.getElementById("status").dataset.state;
      return s === "done" || s === "failed";
    });
    return page.$eval("#status", s => ({ state: s.dataset.state, text: s.textContent }));
  };
  const listed = () => page.evaluate(() => ({
    rows: [...document.querySelectorAll("#granules tbody tr.granule")].map(r => r.dataset.item),
    shapes: [...document.querySelectorAll("path.footprint[data-item]")].map(p => p.dataset.item),
    range: document.getElementById("range").textContent,
    matched: document.getElementById("status").dataset.matched,
    address: location.search,
    nextEnabled: !document.getElementById("next").disabled,
  }));
  // Starts an action that lists again and waits for that listing to end.
  const relist = async action => {
    await page.$eval("#status", s => { s.dataset.state = "waiting"; });
    await action();
    return { status: await settled(), ...(await listed()) };
  };

  if (o.scenario === "tour") {
    await page.goto(o.url + "/ui", { waitUntil: "load" });
    result.opened = { status: await settled(), ...(await listed()) };
    result.opened.collection = await page.$eval("#collection", s => s.value);
    result.opened.start = await page.$eval("#start", i => i.value);
    result.opened.end = await page.$eval("#end", i => i.value);
    result.legend = await page.$$eval("#legend > div", ds => ds.map(d => ({
      name: d.textContent, colour: getComputedStyle(d.querySelector(".swatch")).backgroundColor })));
    result.coastPaths = await page.$$eval(".leaflet-overlay-pane path", ps =>
      ps.filter(p => !p.classList.contains("footprint") && p.getAttribute("d").length > 1000).length);

    // The collection, the time range and the page size.
    result.chosen = await relist(async () => {
      await page.select("#collection", o.collection);
      await settled();
      await page.$eval("#start", (i, v) => { i.value = v; }, o.start);
      await page.$eval("#end", (i, v) => { i.value = v; }, o.end);
      await page.select("#limit", o.limit);
      await page.$eval("#status", s => { s.dataset.state = "waiting"; });
      await page.click("#search");
    });
    result.shapeColours = await page.$$eval("path.footprint[data-item]", ps =>
      [...new Set(ps.map(p => p.getAttribute("stroke")))].sort());

    // The area: a mouse drag on the map between the corners given in degrees.
    const [n, w, s, e] = o.area.split(",").map(Number);
    const corner = (lat, lon) => page.evaluate((lat, lon) => {
      const m = window.catalogue.map, box = m.getContainer().getBoundingClientRect();
      const pt = m.latLngToContainerPoint([lat, lon]);
      return { x: box.left + pt.x, y: box.top + pt.y };
    }, lat, lon);
    const a = await corner(n, w), b = await corner(s, e);
    result.area = await relist(async () => {
      await page.click("#draw");
      await page.mouse.move(a.x, a.y);
      await page.mouse.down();
      for (let k = 1; k <= 8; ++k)
        await page.mouse.move(a.x + (b.x - a.x) * k / 8, a.y + (b.y - a.y) * k / 8);
      await page.mouse.up();
    });
    result.area.text = await page.$eval("#area-text", t => t.textContent);

    // The next page.
    result.next = await relist(() => page.click("#next"));

    // Row and shape highlight each other.
    const first = result.next.rows[0];
    await page.hover(`#granules tr[data-item="${first}"]`);
    result.rowHover = await page.evaluate(id => {
      const ps = [...document.querySelectorAll(`path.footprint[data-item="${id}"]`)];
      return ps.length > 0 && ps.every(p => p.classList.contains("hl"));
    }, first);
    // A point where a shape answers itself (no other shape drawn above it there).
    const inside = id => page.evaluate(id => {
      for (const el of document.querySelectorAll(`path.footprint[data-item="${id}"]`)) {
        const r = el.getBoundingClientRect();
        for (let j = 1; j < 10; ++j)
          for (let k = 1; k < 10; ++k) {
            const x = r.left + r.width * k / 10, y = r.top + r.height * j / 10;
            if (document.elementFromPoint(x, y) === el) return { x, y };
          }
      }
      return null;
    }, id);
    let target = null, at = null;
    for (const id of result.next.rows.slice(1))
      if ((at = await inside(id))) { target = id; break; }
    if (!target) throw new Error("no shape of the page can be reached with the mouse");
    await page.mouse.move(at.x, at.y);
    result.shapeHover = await page.$eval(`#granules tr[data-item="${target}"]`,
                                         r => r.classList.contains("hl"));
    result.clicked = target;

    // A click on a shape: the details panel and its download link.
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() => !document.getElementById("details").hidden);
    result.details = await page.evaluate(() => {
      const d = document.getElementById("details"), a = document.getElementById("download");
      const fields = {};
      const dts = d.querySelectorAll("dt");
      for (const dt of dts) fields[dt.textContent] = dt.nextElementSibling.textContent;
      return { title: document.getElementById("details-title").textContent, fields,
               href: a.hidden ? null : a.href, size: a.dataset.size || null,
               noDownloadShown: !document.getElementById("no-download").hidden,
               selectedRow: (document.querySelector("tr.granule.selected") || {}).dataset?.item };
    });
    if (result.details.href)
      result.download = await page.evaluate(async href => {
        const r = await fetch(href);
        const body = await r.arrayBuffer();
        return { status: r.status, bytes: body.byteLength, type: r.headers.get("content-type") };
      }, result.details.href);

    result.screenshot = path.join(o.out, "ui-page.png");
    await page.screenshot({ path: result.screenshot, fullPage: true });

    // Back a page, then one satellite only.
    result.prev = await relist(() => page.click("#prev"));
    result.satellite = await relist(() => page.select("#satellite", o.satellite));
    result.satelliteColours = await page.$$eval("path.footprint[data-item]", ps =>
      [...new Set(ps.map(p => p.getAttribute("stroke")))].sort());
  } else if (o.scenario === "hostile") {
    const q = new URLSearchParams({ collection: o.collection, start: o.start, end: o.end });
    await page.goto(o.url + "/ui?" + q.toString(), { waitUntil: "load" });
    result.opened = { status: await settled(), ...(await listed()) };
    await page.click("#granules tbody tr.granule");
    await page.waitForFunction(() => !document.getElementById("details").hidden);
    result.details = await page.evaluate(() => ({
      text: document.getElementById("details").textContent,
      rowText: document.querySelector("#granules tbody tr.granule").textContent,
      elements: [...document.querySelectorAll("#details *, #granules *")].map(e => e.localName),
      injected: window.__injected,
    }));
    result.screenshot = path.join(o.out, "ui-page-hostile.png");
    await page.screenshot({ path: result.screenshot, fullPage: true });
  } else {
    throw new Error("unknown scenario " + o.scenario);
  }
  say({ result });
} catch (e) {
  result.errors.push("driver: " + (e && e.stack ? e.stack : String(e)));
  say({ result });
  process.exitCode = 1;
} finally {
  await browser.close().catch(() => {});
}
