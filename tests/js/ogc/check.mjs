// check.mjs BASE_URL COLLECTION PAGE_SIZE - reads a running orda-http with two clients from the
// npm registry and prints one JSON object on standard output:
//   collections: the feature collections the OGC API client finds (their ids),
//   info: the collection's title and extent as the client reads them,
//   paged: the items of COLLECTION the client read page by page (PAGE_SIZE each, by offset),
//   ids: their ids in order,
//   hints: the GeoJSON problems geojsonhint finds in each page (empty when valid).
// Exit status 0 when both clients ran, 1 on any fault (printed on standard error).
import { OgcApiEndpoint } from '@camptocamp/ogc-client';
import geojsonhint from '@mapbox/geojsonhint';

const [base, collection, pageText] = process.argv.slice(2);
const pageSize = Number(pageText);

async function main() {
  const endpoint = new OgcApiEndpoint(base);
  const collections = await endpoint.featureCollections;
  const info = await endpoint.getCollectionInfo(collection);
  const ids = [];
  const hints = [];
  for (let offset = 0; offset < 100000; offset += pageSize) {
    const items = await endpoint.getCollectionItems(collection, pageSize, offset);
    ids.push(...items.map((f) => f.id));
    const url = `${base}/collections/${encodeURIComponent(collection)}/items?limit=${pageSize}&offset=${offset}`;
    const page = await (await fetch(url)).json();
    for (const h of geojsonhint.hint(page, { precisionWarning: false }))
      hints.push(`${url}: ${h.message}`);
    if (items.length < pageSize) break;
  }
  const out = {
    collections,
    info: { title: info.title, extent: info.extent, queryables: info.queryables },
    paged: ids.length,
    ids,
    hints,
  };
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((e) => {
  process.stderr.write(`check.mjs: ${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
});
