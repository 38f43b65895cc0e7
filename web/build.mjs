// Puts the page together: node build.mjs CORE OUT, where CORE is the module emscripten built
// (bmpf-core.cjs, its .wasm inside) and OUT the folder to fill. The worker's code, the module
// included, goes into the page as a string that becomes a Blob worker, and the page's own code
// is one classic script: both work from a local folder, where browsers load no modules.
// OUT/npm is the JavaScript package ("bmpf") for Node.
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [core, out] = process.argv.slice(2);
if (!core || !out) {
  console.error("usage: node build.mjs CORE OUT");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const coreSource = readFileSync(core, "utf8");

async function bundle(entry, options) {
  const result = await build({ entryPoints: [join(here, entry)], bundle: true, write: false,
    minify: true, legalComments: "eof", logLevel: "error", loader: { ".wasm": "binary" }, target: "es2022", ...options });
  return result.outputFiles[0].text;
}

const worker = await bundle("src/worker.js", { format: "iife", platform: "browser" });
writeFileSync(join(out, "worker-source.js"),
  `self.BMPF_WORKER_SOURCE = ${JSON.stringify(`${coreSource}\n${worker}`)};\n`);
writeFileSync(join(out, "app.js"), await bundle("src/app.js", { format: "iife", platform: "browser" }));
for (const f of ["index.html", "style.css"]) copyFileSync(join(here, "src", f), join(out, f));

const npm = join(out, "npm");
mkdirSync(join(npm, "test"), { recursive: true });
copyFileSync(core, join(npm, "bmpf-core.cjs"));
writeFileSync(join(npm, "index.mjs"), await bundle("npm/index.mjs", {
  format: "esm", platform: "node", external: ["./bmpf-core.cjs"] }));
copyFileSync(join(here, "npm", "index.d.ts"), join(npm, "index.d.ts"));
copyFileSync(join(here, "npm", "package.json"), join(npm, "package.json"));
copyFileSync(join(here, "npm", "README.md"), join(npm, "README.md"));
copyFileSync(join(here, "npm", "test", "bmpf.test.mjs"), join(npm, "test", "bmpf.test.mjs"));
console.log(`page and package in ${out}`);
