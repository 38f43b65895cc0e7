// Decode times in the page, in headless chromium: node test/bench.mjs FILE... [--runs N]
// For each file, the best of N drops: the worker's load of the page (the filter's decode and
// the conversion to RGBA, "Decoded in" on the card) and the page's time from reading the
// dropped file to its card drawn. Not a test: run by hand, next to `bmpf-bench decode FILE` and `bmpf convert`.
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { dropFiles, launch, serve, settled } from "./support.mjs";

const args = process.argv.slice(2);
const runsAt = args.indexOf("--runs");
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 5;
const browser = await launch();
const server = await serve();
const page = await (await browser.newContext()).newPage();
await page.goto(server.url);
for (const file of args) {
  const bytes = readFileSync(file);
  let bestLoad = Infinity, bestWall = Infinity;
  for (let i = 0; i < runs + 1; ++i) {
    await page.evaluate(() => document.querySelector("#cards").replaceChildren());
    await dropFiles(page, [{ name: basename(file), bytes }]);
    await settled(page, 1, 120000);
    const [load, wall] = await page.evaluate(() => {
      const dd = [...document.querySelectorAll(".card dt")].find((dt) => dt.textContent === "Decoded in");
      return [dd ? parseFloat(dd.nextElementSibling.textContent) : NaN, Number(document.querySelector(".card").dataset.ms)];
    });
    if (i === 0) continue;  // the first run also starts the worker and compiles the module
    bestLoad = Math.min(bestLoad, load);
    bestWall = Math.min(bestWall, wall);
  }
  console.log(`${basename(file)}: load in the worker ${bestLoad.toFixed(1)} ms, read to drawn ${bestWall.toFixed(1)} ms (best of ${runs})`);
}
await browser.close();
await server.close();
