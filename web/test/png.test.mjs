// The WebAssembly build's PNG reading (decoded in JavaScript, web/src/png.js) against the
// native command's (libpng): every colour type and bit depth, interlaced or not, with and
// without tRNS, written by ImageMagick and read back through both; and what the module writes
// of each, as a bitmap at its own depth (a palette PNG keeps its palette) and as PNG, byte for
// byte the command's.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { openCore } from "../src/core.js";
import { corpus, readPngRgba, root, runBmpf } from "./support.mjs";

const magick = existsSync("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
const source = join(corpus, "bmpsuite/ref/rgba32-61754.png");  // colours and soft alpha

const variants = [
  // name, ImageMagick options: colour type, bit depth, transparency
  ["grey1", "-colorspace Gray -define png:color-type=0 -define png:bit-depth=1 -depth 1"],
  ["grey2", "-colorspace Gray -define png:color-type=0 -define png:bit-depth=2 -depth 2"],
  ["grey4", "-colorspace Gray -define png:color-type=0 -define png:bit-depth=4 -depth 4"],
  ["grey8", "-colorspace Gray -define png:color-type=0 -depth 8"],
  ["grey16", "-colorspace Gray -define png:color-type=0 -depth 16"],
  ["grey-key", "-alpha off -colorspace Gray -depth 8 -fill black -draw 'rectangle 0,0 9,9' -transparent black -define png:color-type=0"],
  ["grey-alpha8", "-colorspace Gray -define png:color-type=4 -depth 8"],
  ["grey-alpha16", "-colorspace Gray -define png:color-type=4 -depth 16"],
  ["rgb8", "-alpha off -define png:color-type=2 -depth 8"],
  ["rgb16", "-alpha off -define png:color-type=2 -depth 16"],
  ["rgb-key", "-alpha off -fill '#102030' -draw 'rectangle 0,0 9,9' -transparent '#102030' -define png:color-type=2 -depth 8"],
  ["rgba16", "-define png:color-type=6 -depth 16"],
  ["palette1", "-colors 2 -define png:color-type=3 -define png:bit-depth=1"],
  ["palette2", "-colors 4 -define png:color-type=3 -define png:bit-depth=2"],
  ["palette4", "-colors 16 -define png:color-type=3 -define png:bit-depth=4"],
  ["palette8-alpha", "-colors 200 -define png:color-type=3 -define png:bit-depth=8"],
];

test("PNG files of every kind read as the native command reads them, and convert to its bytes", async () => {
  const core = await openCore(createRequire(import.meta.url)(join(root, "build/web-wasm/bmpf-core.cjs")));
  const work = mkdtempSync(join(tmpdir(), "bmpf-png-"));
  const failures = [];
  const kinds = new Set();
  for (const [name, options] of variants)
    for (const interlace of ["none", "PNG"]) {
      const file = `${name}-${interlace}.png`;
      const made = spawnSync("sh", ["-c", `"${magick}" "${source}" -resize 37x23! ${options} -interlace ${interlace} "${join(work, file)}"`]);
      assert.equal(made.status, 0, `${file}: ${made.stderr}`);
      const bytes = readFileSync(join(work, file));
      kinds.add(`${bytes[24]}/${bytes[25]}/${bytes[28]}`);  // depth, colour type, interlace
      assert.equal(runBmpf(["convert", file, "native.png"], work).status, 0, file);
      const expected = readPngRgba(join(work, "native.png"));
      const ours = core.load(bytes, { name: file });
      if (ours.error) {
        failures.push(`${file}: ${ours.error}`);
        continue;
      }
      for (let i = 0; i < expected.data.length; i += 4) {
        const e = expected.data.subarray(i, i + 4), a = ours.data.subarray(i, i + 4);
        if (e[3] === 0 && a[3] === 0) continue;
        if (e.some((v, c) => v !== a[c])) {
          failures.push(`${file} pixel ${i / 4}: ${[...a]}, native ${[...e]}`);
          break;
        }
      }
      assert.equal(runBmpf(["convert", file, "native.bmp"], work).status, 0, file);
      for (const [format, native] of [["bmp", "native.bmp"], ["png", "native.png"]]) {
        const converted = core.convert(bytes, { name: file, format });
        if (converted.error) failures.push(`${file} to ${format}: ${converted.error}`);
        else if (!readFileSync(join(work, native)).equals(Buffer.from(converted.bytes)))
          failures.push(`${file} to ${format}: not the command's bytes`);
      }
    }
  rmSync(work, { recursive: true, force: true });
  assert.deepEqual(failures, []);
  assert.ok(kinds.size >= 24, `${kinds.size} kinds of PNG written`);
});
