// bmpf for JavaScript: every bitmap, icon and cursor the filter reads, described and decoded by
// the WebAssembly build, with nothing but Node's own modules.
//   import { describe, load } from "bmpf";
//   const pages = await describe(bytes);            // the facts of `bmpf info --json`
//   const { width, height, data } = await load(bytes, { page: 2 });   // RGBA
import { createRequire } from "node:module";
import { DEFAULT_MAX_PIXELS, openCore } from "../src/core.js";

let opened = null;
function core() {
  if (!opened) opened = openCore(createRequire(import.meta.url)("./bmpf-core.cjs"));
  return opened;
}

// A refusal: message is bmpf's sentence, code the filter's result code (ERR_FORMAT -9, ...).
export class BmpfError extends Error {
  constructor(message, code) {
    super(message);
    this.name = "BmpfError";
    this.code = code;
  }
}

const asBytes = (input) => (input instanceof Uint8Array ? input : new Uint8Array(input));

export { DEFAULT_MAX_PIXELS };

export async function describe(input, { name = "file" } = {}) {
  const answer = (await core()).describe(asBytes(input), name);
  if (answer.error) throw new BmpfError(answer.error, answer.code);
  return answer.pages;
}

export async function load(input, { page = 1, name = "file", maxPixels = DEFAULT_MAX_PIXELS } = {}) {
  const answer = (await core()).load(asBytes(input), { name, page, maxPixels });
  if (answer.error) throw new BmpfError(answer.error, answer.code);
  return answer;
}
