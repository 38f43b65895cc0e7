// bmpf for JavaScript: every bitmap, icon and cursor the filter reads, described and decoded by
// the WebAssembly build, with nothing but Node's own modules.
//   import { describe, load } from "bmpf";
//   const pages = await describe(bytes);            // the facts of `bmpf info --json`
//   const { width, height, data } = await load(bytes, { page: 2 });   // RGBA
//   const ico = await makeIcon([{ name: "art.png", bytes }], { sizes: [16, 32, 48, 256] });
import { createRequire } from "node:module";
import { DEFAULT_MAX_PIXELS, openCore } from "../src/core.js";
import { reducePalette } from "../src/quantizer.js";

let opened = null;
function core() {
  if (!opened) opened = openCore(createRequire(import.meta.url)("./bmpf-core.cjs"), { reducePalette });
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

// An icon or cursor as `bmpf convert IN... OUT.ico` writes it: inputs [{ name, bytes }], one
// page per picture (every page of an icon or cursor input), or with sizes one page per size
// resampled from the one input; format "ico", "ico-png" (every page PNG) or "cur"; hotspot
// [x, y] for cursors; bits as --bits (0: the command's default), dither as --dither (0 to 1),
// alphaThreshold as --alpha-threshold. The file's bytes.
export async function makeIcon(inputs, { format = "ico", sizes = [], bits = 0, dither = 1, alphaThreshold = 128, hotspot = null,
  name, maxPixels = DEFAULT_MAX_PIXELS } = {}) {
  const list = inputs.map((i, n) => ({ name: i.name ?? `picture-${n + 1}`, bytes: asBytes(i.bytes) }));
  const answer = (await core()).makeIcon(list, { format, sizes, bits, dither, alphaThreshold, hotspot, name, maxPixels });
  if (answer.error) throw new BmpfError(answer.error, answer.code);
  return answer.bytes;
}

// Page `page` of a file as a bitmap file, as `bmpf convert IN OUT.bmp --format F --bits N
// --dither D` writes it: format "bmp", "bmp-rle", "os2" or "os2-core"; bits 0 for the command's
// default; dither 0 (none) to 1 (full) for palette depths the picture has too many colours for.
export async function convert(input, { format = "bmp", bits = 0, dither = 1, page = 1, name = "file",
  maxPixels = DEFAULT_MAX_PIXELS } = {}) {
  const answer = (await core()).convert(asBytes(input), { name, format, bits, dither, page, maxPixels });
  if (answer.error) throw new BmpfError(answer.error, answer.code);
  return answer.bytes;
}

// An icon or cursor edited as `bmpf pages` edits it: { op: "delete", page }, { op: "add",
// image, page } (before page; -1: after the last), { op: "replace", page, image },
// { op: "hotspot", page, hotspot: [x, y] } or { op: "move", page, to }. The edited file's bytes.
export async function editPage(input, { op, page = -1, to = 0, image = null, imageName = "image", hotspot = null,
  name = "file", maxPixels = DEFAULT_MAX_PIXELS } = {}) {
  const answer = (await core()).editPage(asBytes(input), { name, op, page, to, image: image && asBytes(image), imageName,
    hotspot, maxPixels });
  if (answer.error) throw new BmpfError(answer.error, answer.code);
  return answer.bytes;
}
