// Decode times in the page, in headless chromium: node test/bench.mjs FILE... [--runs N]
//   [--icon PICTURE [--bits N] [--dither D]]
// For each file, the best of N drops: the worker's load of the page (the filter's decode and
// the conversion to RGBA, "Decoded in" on the card) and the page's time from reading the
// dropped file to its card drawn. With --icon, also the worker's time to make a 7-size icon
// (16 to 256) of PICTURE, its bitmap pages at --bits (default: the command's) and --dither.
// Not a test: run by hand, next to `bmpf-bench decode FILE` and `bmpf convert`.
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { dropFiles, launch, serve, settled } from "./support.mjs";

const args = process.argv.slice(2);
const runsAt = args.indexOf("--runs");
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 5;
const option = (name, otherwise) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : otherwise;
};
const icon = option("--icon", null);
const bits = Number(option("--bits", "0"));
const dither = Number(option("--dither", "1"));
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
if (icon) {
  const bytes = [...readFileSync(icon)];
  let best = Infinity;
  for (let i = 0; i < runs + 1; ++i) {
    const ms = await page.evaluate(async ([picture, b, d]) => {
      const made = await window.bmpfDecoder.makeIcon("bench.ico", [{ name: "picture", bytes: new Uint8Array(picture) }],
        { format: "ico", sizes: [16, 24, 32, 48, 64, 128, 256], bits: b, dither: d });
      if (made.error) throw new Error(made.error);
      return made.ms;
    }, [bytes, bits, dither]);
    if (i > 0) best = Math.min(best, ms);
  }
  console.log(`${basename(icon)}: a 7-size icon${bits ? ` at ${bits} bits, dithering ${dither}` : ""} made in ${best.toFixed(1)} ms (best of ${runs})`);
}
await browser.close();
await server.close();
