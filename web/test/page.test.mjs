// The page in headless chromium: the corpus decoded as bmpf decodes it, hostile files refused
// card by card, the page usable from a folder, by keyboard and on a phone's width.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, rmSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { artifacts, corpus, dropFiles, firstDifference, launch, pageDir, python, readCard, readPngRgba, runBmpf,
  serve, settled } from "./support.mjs";
import { hostileFiles } from "./hostile.mjs";
import { encode as encodePng } from "fast-png";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";

const corpusFiles = () => {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory() && !["ref", "expected", "peers"].includes(entry.name)) walk(path);
      else if (/\.(bmp|ico|cur|dib|rle)$/i.test(entry.name)) found.push(path);
    }
  };
  walk(corpus);
  // And PNG files, which the page reads as bmpf does: one of every bit depth and colour type
  // among the reference renderings.
  const kinds = new Map();
  for (const dir of ["bmpsuite/ref", "bmp-extra/ref", "icons/image-rs/ref"])
    for (const name of readdirSync(join(corpus, dir)).sort()) {
      if (!name.endsWith(".png")) continue;
      const head = readFileSync(join(corpus, dir, name)).subarray(24, 29);
      const kind = [...head].join(",");  // depth, colour type, compression, filter, interlace
      if (!kinds.has(kind)) kinds.set(kind, join(corpus, dir, name));
    }
  return [...found.sort(), ...kinds.values()];
};

let browser, server;
before(async () => {
  browser = await launch();
  server = await serve();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(options = {}, url = server.url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...options });
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  context.on("request", (r) => requests.push(r.url()));
  await page.goto(url);
  return { page, context, problems, requests };
}

describe("the corpus", () => {
  test("every page reads back from its canvas as bmpf convert writes it, with bmpf's facts and sentences", async () => {
    const files = corpusFiles();
    assert.ok(files.length > 100, "the corpus is there");
    const { page, context, problems, requests } = await openPage();
    await dropFiles(page, files.map((f) => ({ name: basename(f), bytes: readFileSync(f) })));
    await settled(page, files.length);
    await page.screenshot({ path: join(artifacts, "corpus.png"), fullPage: false });
    // Nothing leaves for the network: the page's own files, and the worker made from them.
    assert.deepEqual(requests.filter((u) => !u.startsWith(server.url) && !/^(blob|data):/.test(u)), []);

    const work = mkdtempSync(join(tmpdir(), "bmpf-web-"));
    const failures = [];
    let compared = 0;
    for (const file of files) {
      const name = basename(file);
      const cwd = dirname(file);
      const card = await readCard(page, name);
      const info = runBmpf(["info", "--json", name], cwd);
      if (info.status !== 0) {
        // A file bmpf cannot describe is an error card with bmpf's sentence.
        const sentence = info.stderr.trim().split("\n")[0].replace(/^bmpf: /, "");
        if (card.state !== "error" || card.error !== sentence)
          failures.push(`${name}: card ${card.state} "${card.error}", bmpf: "${sentence}"`);
        continue;
      }
      const facts = JSON.parse(info.stdout);
      if (card.pages.length !== facts.length) {
        failures.push(`${name}: ${card.pages.length} pages shown, bmpf describes ${facts.length}`);
        continue;
      }
      for (let p = 0; p < facts.length; ++p) {
        const out = join(work, `${name}-${p + 1}.png`);
        const converted = runBmpf(["convert", name, out, "--page", String(p + 1)], cwd);
        const shown = card.pages[p];
        if (converted.status !== 0) {
          const sentence = converted.stderr.trim().split("\n")[0].replace(/^bmpf: /, "");
          if (shown.error !== sentence) failures.push(`${name} page ${p + 1}: shown "${shown.error ?? "a picture"}", bmpf: "${sentence}"`);
          continue;
        }
        if (shown.error) {
          failures.push(`${name} page ${p + 1}: ${shown.error}, bmpf converts it`);
          continue;
        }
        const difference = firstDifference(readPngRgba(out), shown);
        if (difference) failures.push(`${name} page ${p + 1}: ${difference}`);
        ++compared;
      }
      // The facts on the card come from the same description as bmpf info's.
      const described = await page.evaluate((n) =>
        [...document.querySelector(`.card[data-file="${CSS.escape(n)}"]`).querySelectorAll(".page dl")]
          .map((dl) => Object.fromEntries([...dl.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]))), name);
      facts.forEach((f, i) => {
        const d = described[i];
        const expected = { Size: `${f.width} × ${f.height}`, Depth: `${f.bits_per_pixel} bits`, Compression: f.compression,
          Format: f.format };
        if (f.hotspot_x !== undefined) expected["Hot spot"] = `${f.hotspot_x}, ${f.hotspot_y}`;
        for (const [k, v] of Object.entries(expected))
          if (d?.[k] !== v) failures.push(`${name} page ${i + 1}: ${k} "${d?.[k]}", bmpf: "${v}"`);
      });
    }
    rmSync(work, { recursive: true, force: true });
    await context.close();
    assert.deepEqual(failures, []);
    assert.ok(compared > 150, `${compared} pages compared`);
    assert.deepEqual(problems, []);
  });
});

describe("a card's tools", () => {
  test("each page saves as the PNG bmpf convert writes, byte for byte: a palette page as a palette PNG of its depth", async () => {
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const files = ["icons/generated/icotool-multi-png256.ico", "icons/generated/icotool-2page-hotspots.cur",
      "bmpsuite/g/pal1.bmp", "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/pal8.bmp", "bmpsuite/g/rgb24.bmp"];
    await dropFiles(page, files.map((f) => ({ name: basename(f), bytes: readFileSync(join(corpus, f)) })));
    await settled(page, files.length);
    const work = mkdtempSync(join(tmpdir(), "bmpf-web-"));
    // IHDR's bit depth and colour type, and the chunks before the image data.
    const form = (path) => {
      const b = readFileSync(path);
      const chunks = [];
      for (let at = 8; at + 8 <= b.length && b.toString("latin1", at + 4, at + 8) !== "IDAT"; at += 12 + b.readUInt32BE(at))
        chunks.push(b.toString("latin1", at + 4, at + 8));
      return { depth: b[24], colourType: b[25], chunks };
    };
    for (const f of files) {
      const name = basename(f);
      const buttons = page.locator(`.card[data-file="${name}"] button.save`);
      const count = await buttons.count();
      assert.ok(count >= (name.endsWith(".bmp") ? 1 : 2), `${name}: a button a page`);
      for (let i = 0; i < count; ++i) {
        const [download] = await Promise.all([page.waitForEvent("download"), buttons.nth(i).click()]);
        const saved = join(work, download.suggestedFilename());
        await download.saveAs(saved);
        const stem = name.replace(/\.[^.]*$/, "");
        assert.equal(download.suggestedFilename(), count > 1 ? `${stem}-${i + 1}.png` : `${stem}.png`);
        const expected = join(work, `expected-${i + 1}.png`);
        assert.equal(runBmpf(["convert", name, expected, "--page", String(i + 1)], dirname(join(corpus, f))).status, 0);
        // The command's form (a palette kept), and its bytes.
        assert.deepEqual(form(saved), form(expected), `${name} page ${i + 1}: form`);
        assert.ok(readFileSync(saved).equals(readFileSync(expected)), `${name} page ${i + 1}: bytes`);
      }
    }
    // The hot spots bmpf info reports, outlined on the magnified pictures.
    const marks = await page.evaluate(() => [...document.querySelectorAll('.card[data-file$=".cur"] .frame')].map((frame) => {
      const canvas = frame.querySelector("canvas");
      const mark = frame.querySelector(".hotspot");
      const scale = parseFloat(canvas.style.width) / canvas.width;
      return mark ? [parseFloat(mark.style.left) / scale, parseFloat(mark.style.top) / scale] : null;
    }));
    const info = JSON.parse(runBmpf(["info", "--json", basename(files[1])], dirname(join(corpus, files[1]))).stdout);
    assert.deepEqual(marks, info.map((p) => [p.hotspot_x, p.hotspot_y]));
    await page.screenshot({ path: join(artifacts, "tools.png"), fullPage: true });
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// A picture with smooth colours and a soft alpha edge, as an 8-bit RGBA PNG.
function artPng(size) {
  const data = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; ++y)
    for (let x = 0; x < size; ++x) {
      const i = (y * size + x) * 4, d = Math.hypot(x - size / 2, y - size / 2) / (size / 2);
      data.set([(x * 255) / size, (y * 255) / size, 128 + 127 * Math.sin(x / 9), Math.max(0, Math.min(255, (1.1 - d) * 600))], i);
    }
  return encodePng({ width: size, height: size, data, channels: 4, depth: 8 });
}

// The pages of an icon or cursor file: [{ entry (16 bytes), data }].
function iconPages(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Array.from({ length: v.getUint16(4, true) }, (_, i) => {
    const at = 6 + 16 * i, size = v.getUint32(at + 8, true), offset = v.getUint32(at + 12, true);
    return { entry: bytes.subarray(at, at + 16), data: bytes.subarray(offset, offset + size) };
  });
}

// What Pillow makes of an icon or cursor: its sizes, or the error.
function pillowSizes(path) {
  const r = spawnSync(python, ["-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n" +
    "print(sorted(im.info.get('sizes', {im.size})))", path], { encoding: "utf8" });
  return r.status === 0 ? r.stdout.trim() : `failed: ${r.stderr.trim().split("\n").pop()}`;
}

async function makeInPage(page, { files, format, sizes, click }) {
  await page.setInputFiles("#make-inputs", files.map((f) => ({ name: f.name, mimeType: "application/octet-stream", buffer: Buffer.from(f.bytes) })));
  await page.waitForFunction(() => /ready/.test(document.querySelector("#make-status").textContent));
  await page.selectOption("#make-format", format);
  for (const box of await page.locator("#make-sizes input").all())
    await box.setChecked(sizes.includes(Number(await box.getAttribute("value"))));
  if (click) {
    const box = await page.locator("#make-preview").boundingBox();
    const scale = box.width / click.width;
    await page.mouse.click(box.x + (click.x + 0.5) * scale, box.y + (click.y + 0.5) * scale);
  }
  const before = await page.locator(".card.made").count();
  await page.click("#make");
  await page.waitForFunction((n) => {
    const made = document.querySelectorAll(".card.made");
    return made.length > n && made[made.length - 1].dataset.state;
  }, before, { timeout: 60000 });
  const card = page.locator(".card.made").last();
  const [download] = await Promise.all([page.waitForEvent("download"), card.locator("a.download").click()]);
  const saved = join(mkdtempSync(join(tmpdir(), "bmpf-made-")), download.suggestedFilename());
  await download.saveAs(saved);
  return { saved, bytes: new Uint8Array(readFileSync(saved)), ms: Number(await page.locator("#make-status").getAttribute("data-ms")),
    state: await card.getAttribute("data-state") };
}

describe("converting to bitmaps", () => {
  test("each page converts to the bytes bmpf convert writes, or is refused in plain words", async () => {
    const cases = [
      // file, page, format, bits; expected: the command's bytes, or the web build's refusal
      ["bmpsuite/g/rgb24.bmp", 1, "bmp", 0],
      ["bmpsuite/g/pal8.bmp", 1, "bmp-rle", 8],
      ["bmpsuite/g/pal4.bmp", 1, "bmp-rle", 4],
      ["bmpsuite/g/rgb16-565.bmp", 1, "os2", 24],
      ["bmpsuite/g/pal1.bmp", 1, "os2-core", 1],
      ["icons/generated/icotool-multi-png256.ico", 4, "bmp", 32],
      ["icons/generated/icotool-multi-png256.ico", 2, "bmp", 16],
      // Palette PNGs at their own depth: their palette and indices, as the command keeps them.
      ["bmpsuite/ref/pal8.png", 1, "bmp", 0],
      ["bmpsuite/ref/pal4.png", 1, "bmp-rle", 0],
      ["bmpsuite/ref/pal1bg.png", 1, "bmp", 0],
      ["bmpsuite/ref/pal8rlecut.png", 1, "bmp", 0],
      ["bmpsuite/g/rgb24.bmp", 1, "os2-core", 16, /^rgb24\.bmp: unsupported bit depth \(ERR_BAD_BPP -27\)$/],
    ];
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const files = [...new Set(cases.map((c) => c[0]))];
    await dropFiles(page, files.map((f) => ({ name: basename(f), bytes: readFileSync(join(corpus, f)) })));
    await settled(page, files.length);
    const work = mkdtempSync(join(tmpdir(), "bmpf-convert-"));
    for (const [file, number, format, bits, refusal] of cases) {
      const name = basename(file);
      const card = page.locator(`.card[data-file="${name}"]`);
      const tools = card.locator(".page").nth(number - 1).locator(".convert-tools");
      await tools.locator("select.convert-format").selectOption(format);
      await tools.locator("select.convert-bits").selectOption(String(bits));
      const cardsBefore = await page.locator(".card").count();
      await tools.locator("button.convert").click();
      await page.waitForFunction(([n, c]) => document.querySelectorAll(".card").length > c &&
        [...document.querySelectorAll(".card")].every((x) => x.dataset.state) ||
        document.querySelector(`.card[data-file="${n}"] .edit-error`), [name, cardsBefore]);
      const label = `${name} page ${number} to ${format} ${bits}`;
      if (refusal) {
        assert.match(await card.locator(".edit-error").textContent(), refusal, label);
        continue;
      }
      const converted = page.locator(".card.converted").last();
      const [d] = await Promise.all([page.waitForEvent("download"), converted.locator("a.download").click()]);
      const ours = join(work, `ours-${d.suggestedFilename()}`);
      await d.saveAs(ours);
      const theirs = join(work, "theirs.bmp");
      const args = ["convert", name, theirs, "--format", format, "--page", String(number), ...(bits ? ["--bits", String(bits)] : [])];
      assert.equal(runBmpf(args, dirname(join(corpus, file))).status, 0, label);
      assert.ok(readFileSync(ours).equals(readFileSync(theirs)), label);
      assert.equal(await converted.getAttribute("data-state"), "done", `${label}: previewed`);
    }
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// A photograph's spread of colours, opaque: shading, soft discs and noise, the same every run.
function photoPng(size) {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 2 ** 24;
  const discs = Array.from({ length: 24 }, () => [random() * size, random() * size, (0.05 + 0.2 * random()) * size,
    [random() * 255, random() * 255, random() * 255]]);
  const data = new Uint8Array(size * size * 3);
  for (let y = 0; y < size; ++y)
    for (let x = 0; x < size; ++x) {
      const u = x / size, v = y / size;
      let c = [140 + 90 * Math.cos(3 * v + 1.1 * u), 128 + 77 * Math.cos(2.3 * v - 0.7 * u + 0.5), 115 + 100 * Math.cos(1.7 * v + 2.1 * u + 1.3)];
      for (const [cx, cy, r, colour] of discs) {
        const a = Math.max(0, Math.min(1, 1.5 - Math.hypot(x - cx, y - cy) / r)) * 0.8;
        c = c.map((k, i) => k * (1 - a) + colour[i] * a);
      }
      const noise = (random() - 0.5) * 12;
      data.set(c.map((k) => Math.max(0, Math.min(255, Math.round(k + noise)))), (y * size + x) * 3);
    }
  return encodePng({ width: size, height: size, data, channels: 3, depth: 8 });
}

// PSNR (dB, red, green and blue) of each picture against the first, as Pillow decodes them
// (Infinity: the same pixels); an icon is its pages, smallest first.
function pillowPsnr(reference, ...pictures) {
  const script = `
import sys
import numpy as np
from PIL import Image
def frames(path):
    im = Image.open(path)
    if im.format == "ICO":
        return [np.asarray(im.ico.getimage(s).convert("RGB"), np.float64) for s in sorted(im.info["sizes"])]
    return [np.asarray(im.convert("RGB"), np.float64)]
ref = frames(sys.argv[1])
for path in sys.argv[2:]:
    print(" ".join("%.3f" % (10 * np.log10(255.0 ** 2 / np.mean((a - b) ** 2))) for a, b in zip(ref, frames(path))))
`;
  const r = spawnSync(python, ["-c", script, reference, ...pictures], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().split("\n").map((line) => line.split(" ").map((db) => (db === "inf" ? Infinity : Number(db))));
}

// The page's quantizer is the command's (libimagequant), in another build: its results are not
// byte for byte the command's, but within this many dB of the command's PSNR.
const PSNR_MARGIN = 1.5;

describe("palette depths", () => {
  test("a photo converts to 8 and 4 bits, dithered or not, about as close to it as the command's; few colours exactly as the command's", async () => {
    const photo = photoPng(256);
    // A picture of 12 colours: its own palette, at 4 and 8 bits, whatever the dithering.
    const few = new Uint8Array(64 * 48 * 3);
    for (let i = 0; i < 64 * 48; ++i) few.set([(i % 12) * 20, 255 - (i % 12) * 15, (i % 3) * 100], i * 3);
    const fewPng = encodePng({ width: 64, height: 48, data: few, channels: 3, depth: 8 });
    const cases = [
      // file, format, bits, dither; exact: the command's bytes
      ["photo.png", "bmp", 8, 0],
      ["photo.png", "bmp", 8, 1],
      ["photo.png", "bmp-rle", 4, 0],
      ["photo.png", "bmp", 4, 1],
      ["photo.png", "os2", 1, 0.5],
      ["few.png", "bmp", 4, 1, true],
      ["few.png", "bmp-rle", 8, 0, true],
    ];
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const work = mkdtempSync(join(tmpdir(), "bmpf-palette-"));
    writeFileSync(join(work, "photo.png"), photo);
    writeFileSync(join(work, "few.png"), fewPng);
    await dropFiles(page, [{ name: "photo.png", bytes: photo }, { name: "few.png", bytes: fewPng }]);
    await settled(page, 2);
    for (const [name, format, bits, dither, exact] of cases) {
      const label = `${name} to ${format} at ${bits} bits, dithering ${dither}`;
      const tools = page.locator(`.card[data-file="${name}"] .page`).first().locator(".convert-tools");
      await tools.locator("select.convert-format").selectOption(format);
      await tools.locator("select.convert-bits").selectOption(String(bits));
      await tools.locator("input.convert-dither").fill(String(dither));
      const before = await page.locator(".card.converted").count();
      await tools.locator("button.convert").click();
      await page.waitForFunction((n) => {
        const done = document.querySelectorAll(".card.converted");
        return done.length > n && done[done.length - 1].dataset.state;
      }, before, { timeout: 60000 });
      const converted = page.locator(".card.converted").last();
      const [d] = await Promise.all([page.waitForEvent("download"), converted.locator("a.download").click()]);
      const ours = join(work, "ours.bmp"), theirs = join(work, "theirs.bmp");
      await d.saveAs(ours);
      assert.equal(runBmpf(["convert", name, theirs, "--format", format, "--bits", String(bits), "--dither", String(dither)], work).status, 0, label);
      const [oursBytes, theirsBytes] = [readFileSync(ours), readFileSync(theirs)];
      if (exact) {
        assert.ok(oursBytes.equals(theirsBytes), label);
        continue;
      }
      const bitCount = (b) => (b.readUInt32LE(14) === 12 ? b.readUInt16LE(24) : b.readUInt16LE(28));
      assert.equal(bitCount(oursBytes), bits, `${label}: depth`);
      const [[page8], [native]] = pillowPsnr(join(work, name), ours, theirs);
      assert.ok(page8 >= native - PSNR_MARGIN, `${label}: ${page8} dB, the command's ${native} dB`);
    }
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("an icon of 8 and 4-bit pages from a photo is about as close to it as the command's", async () => {
    const photo = photoPng(256);
    const work = mkdtempSync(join(tmpdir(), "bmpf-palette-icon-"));
    writeFileSync(join(work, "photo.png"), photo);
    const sizes = [16, 32, 48];
    // The resampled pages before any palette: the reference each depth is measured against.
    assert.equal(runBmpf(["convert", "photo.png", "full.ico", "--sizes", sizes.join(","), "--bits", "32"], work).status, 0);
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    for (const [bits, dither] of [[8, 1], [4, 0]]) {
      await page.selectOption("#make-bits", String(bits));
      await page.fill("#make-dither", String(dither));
      const made = await makeInPage(page, { files: [{ name: "photo.png", bytes: photo }], format: "ico", sizes });
      const label = `${bits} bits, dithering ${dither}`;
      assert.equal(made.state, "done", label);
      writeFileSync(join(work, "ours.ico"), made.bytes);
      assert.equal(runBmpf(["convert", "photo.png", "theirs.ico", "--sizes", sizes.join(","), "--bits", String(bits),
        "--dither", String(dither)], work).status, 0, label);
      const info = JSON.parse(runBmpf(["info", "--json", "ours.ico"], work).stdout);
      assert.deepEqual(info.map((p) => [p.width, p.bits_per_pixel]), sizes.map((s) => [s, bits]), label);
      assert.equal(pillowSizes(join(work, "ours.ico")), `[${sizes.map((s) => `(${s}, ${s})`).join(", ")}]`, label);
      const [ours, theirs] = pillowPsnr(join(work, "full.ico"), join(work, "ours.ico"), join(work, "theirs.ico"));
      ours.forEach((db, i) => assert.ok(db >= theirs[i] - PSNR_MARGIN, `${label}, ${sizes[i]}: ${db} dB, the command's ${theirs[i]} dB`));
    }
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// Runs act, an edit of the card of file name, and waits until the card is drawn again (or shows
// an edit's error): its pages before the edit are marked, and the card settles with pages that
// are not (two edits may well take the same time to draw).
async function redrawn(page, name, act) {
  await page.evaluate((n) => {
    const pages = document.querySelector(`.card[data-file="${n}"]`).querySelector(":scope > .pages");
    if (pages) pages.dataset.before = "1";
  }, name);
  await act();
  await page.waitForFunction((n) => {
    const c = document.querySelector(`.card[data-file="${n}"]`);
    const pages = c.querySelector(":scope > .pages");
    return (c.dataset.state && !(pages && pages.dataset.before)) || c.querySelector(".edit-error");
  }, name);
}

describe("making icons and cursors", () => {
  test("a 7-size icon from a 1024 x 1024 PNG is the command's, page for page, in under a second", async () => {
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const art = artPng(1024);
    const sizes = [16, 24, 32, 48, 64, 128, 256];
    const made = await makeInPage(page, { files: [{ name: "art.png", bytes: art }], format: "ico", sizes });
    assert.equal(made.state, "done");
    assert.ok(made.ms < 1000, `made in ${made.ms} ms`);
    const work = dirname(made.saved);
    writeFileSync(join(work, "art.png"), art);
    assert.equal(runBmpf(["convert", "art.png", "native.ico", "--sizes", sizes.join(",")], work).status, 0);
    const info = JSON.parse(runBmpf(["info", "--json", basename(made.saved)], work).stdout);
    assert.deepEqual(info.map((p) => [p.width, p.compression]), sizes.map((s) => [s, s === 256 ? "png" : "none"]));
    // The command's file byte for byte, its PNG page included.
    const ours = iconPages(made.bytes), theirs = iconPages(new Uint8Array(readFileSync(join(work, "native.ico"))));
    assert.equal(ours.length, theirs.length);
    ours.forEach((p, i) => {
      assert.deepEqual([...p.entry], [...theirs[i].entry], `entry ${i + 1}`);
      assert.ok(Buffer.from(p.data).equals(Buffer.from(theirs[i].data)), `page ${i + 1} bytes`);
    });
    assert.ok(Buffer.from(made.bytes).equals(readFileSync(join(work, "native.ico"))));
    assert.equal(pillowSizes(made.saved), `[${sizes.map((s) => `(${s}, ${s})`).join(", ")}]`);
    await page.screenshot({ path: join(artifacts, "made-icon.png"), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a cursor takes the hot spot clicked on its picture", async () => {
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const made = await makeInPage(page, { files: [{ name: "pointer.png", bytes: artPng(32) }], format: "cur", sizes: [32],
      click: { x: 5, y: 7, width: 32 } });
    assert.deepEqual(await page.evaluate(() => [document.querySelector("#make-hot-x").value, document.querySelector("#make-hot-y").value]), ["5", "7"]);
    const info = JSON.parse(runBmpf(["info", "--json", basename(made.saved)], dirname(made.saved)).stdout);
    assert.deepEqual(info.map((p) => [p.format, p.width, p.hotspot_x, p.hotspot_y]), [["CUR", 32, 5, 7]]);
    assert.equal(pillowSizes(made.saved), "[(32, 32)]");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a refusal shows in the command's words", async () => {
    // What the page is given, and the command line that refuses the same.
    const cases = [
      { label: "a 300-pixel bitmap page", files: [["a.png", artPng(16)], ["b.png", artPng(300)]], format: "ico",
        args: ["convert", "a.png", "b.png", "a.ico"] },
      { label: "a hot spot outside the cursor", files: [["a.png", artPng(32)]], format: "cur", sizes: [32], hotspot: [40, 0],
        args: ["convert", "a.png", "a.cur", "--sizes", "32", "--hotspot", "40,0"] },
    ];
    const { page, context } = await openPage();
    for (const { label, files, format, sizes, hotspot, args } of cases) {
      await page.setInputFiles("#make-inputs", files.map(([name, bytes]) => ({ name, mimeType: "image/png", buffer: Buffer.from(bytes) })));
      await page.waitForFunction(() => /ready/.test(document.querySelector("#make-status").textContent));
      await page.selectOption("#make-format", format);
      if (sizes)
        for (const box of await page.locator("#make-sizes input").all())
          await box.setChecked(sizes.includes(Number(await box.getAttribute("value"))));
      if (hotspot) {
        await page.fill("#make-hot-x", String(hotspot[0]));
        await page.fill("#make-hot-y", String(hotspot[1]));
      }
      await page.click("#make");
      await page.waitForFunction(() => document.querySelector("#make-status").className === "make-error");
      const words = await page.textContent("#make-status");
      const work = mkdtempSync(join(tmpdir(), "bmpf-refused-"));
      for (const [name, bytes] of files) writeFileSync(join(work, name), bytes);
      const native = runBmpf(args, work);
      assert.equal(native.status, 1, label);
      assert.equal(words, native.stderr.trim().split("\n")[0].replace(/^bmpf: /, ""), label);
      rmSync(work, { recursive: true, force: true });
    }
    await context.close();
  });
});

describe("editing pages", () => {
  test("add, replace, hot spot and delete give the file bmpf pages makes", async () => {
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const source = join(corpus, "icons/generated/icotool-2page-hotspots.cur");
    const name = "pointer.cur";
    await dropFiles(page, [{ name, bytes: readFileSync(source) }]);
    await settled(page, 1);
    const work = mkdtempSync(join(tmpdir(), "bmpf-edit-"));
    writeFileSync(join(work, name), readFileSync(source));
    const picture = artPng(32);
    writeFileSync(join(work, "picture.png"), picture);
    const card = page.locator(`.card[data-file="${name}"]`);
    const download = async () => {
      const [d] = await Promise.all([page.waitForEvent("download"), card.locator(".card-tools a.download").click()]);
      const path = join(work, `page-${Date.now()}.cur`);
      await d.saveAs(path);
      return new Uint8Array(readFileSync(path));
    };
    const edited = (act) => redrawn(page, name, act);
    const pictureFile = { name: "picture.png", mimeType: "image/png", buffer: Buffer.from(picture) };

    // Each edit, then the same edit by the command on its own copy: the same bytes.
    await edited(() => card.locator(".card-tools input.add").setInputFiles(pictureFile));
    assert.equal(runBmpf(["pages", "add", name, "picture.png"], work).status, 0);
    assert.ok(Buffer.from(await download()).equals(readFileSync(join(work, name))), "added");
    await edited(() => card.locator(".page").nth(0).locator("input.replace").setInputFiles(pictureFile));
    assert.equal(runBmpf(["pages", "replace", name, "1", "picture.png"], work).status, 0);
    assert.ok(Buffer.from(await download()).equals(readFileSync(join(work, name))), "replaced");
    await edited(() => card.locator(".page").nth(1).locator("button.delete").click());
    assert.equal(runBmpf(["pages", "delete", name, "2"], work).status, 0);
    assert.ok(Buffer.from(await download()).equals(readFileSync(join(work, name))), "deleted");

    // A click on the second page's magnified picture moves its hot spot to that pixel.
    const big = card.locator(".page").nth(1).locator("canvas.pick-hotspot");
    // Clicked where it is when it is drawn and still (the card is drawn again after each edit).
    const scale = (await big.boundingBox()).width / 32;
    await edited(() => big.click({ position: { x: 4.5 * scale, y: 6.5 * scale } }));
    writeFileSync(join(work, "now.cur"), await download());
    const info = JSON.parse(runBmpf(["info", "--json", "now.cur"], work).stdout);
    // (The replaced first page kept its own hot spot, as a replacement does.)
    assert.deepEqual(info.map((p) => [p.hotspot_x, p.hotspot_y]), [[2, 3], [4, 6]]);
    // And by keyboard: the first page's numbers, then its button.
    await card.locator(".page").nth(0).locator("input.hot-x").fill("7");
    await card.locator(".page").nth(0).locator("input.hot-y").fill("1");
    await card.locator(".page").nth(0).locator("button.set-hotspot").focus();
    await edited(() => page.keyboard.press("Enter"));
    writeFileSync(join(work, "now.cur"), await download());
    assert.deepEqual(JSON.parse(runBmpf(["info", "--json", "now.cur"], work).stdout).map((p) => [p.hotspot_x, p.hotspot_y]),
      [[7, 1], [4, 6]]);

    // The last page cannot go: the command's words, and the file stays as it was.
    await edited(() => card.locator(".page").nth(0).locator("button.delete").click());
    await edited(() => card.locator(".page").nth(0).locator("button.delete").click());
    const refusal = await card.locator(".edit-error").textContent();
    writeFileSync(join(work, "one.cur"), await download());
    const native = runBmpf(["pages", "delete", "one.cur", "1"], work);
    assert.equal(refusal, native.stderr.trim().replace(/^bmpf: /, "").replace("one.cur", name));
    assert.equal(JSON.parse(runBmpf(["info", "--json", "one.cur"], work).stdout).length, 1);
    await page.screenshot({ path: join(artifacts, "edited.png"), fullPage: true });
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("reordering pages", () => {
  test("by button and by dragging, as bmpf pages move does", async () => {
    const { page, context, problems } = await openPage({ acceptDownloads: true });
    const source = readFileSync(join(corpus, "icons/generated/icotool-multi-png256.ico"));
    const name = "multi.ico";
    await dropFiles(page, [{ name, bytes: source }]);
    await settled(page, 1);
    const card = page.locator(`.card[data-file="${name}"]`);
    const widths = () => card.locator(".page").evaluateAll((boxes) => boxes.map((b) => b.querySelector("canvas.real").width));
    const original = await widths();
    assert.equal(original.length, 4);
    const reordered = (act) => redrawn(page, name, act);
    await reordered(() => card.locator(".page").nth(0).locator("button.later").click());
    const [a, b, c, d] = original;
    assert.deepEqual(await widths(), [b, a, c, d]);
    // A drag of page 4 onto page 1's place, as the browser delivers one: the same DataTransfer
    // from dragstart to drop.
    await reordered(() => page.evaluate((n) => {
      const boxes = document.querySelectorAll(`.card[data-file="${n}"] .page`);
      const transfer = new DataTransfer();
      const fire = (target, type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      fire(boxes[3], "dragstart");
      fire(boxes[0], "dragover");
      fire(boxes[0], "drop");
      fire(boxes[3], "dragend");
    }, name));
    assert.deepEqual(await widths(), [d, b, a, c]);
    const [download] = await Promise.all([page.waitForEvent("download"), card.locator(".card-tools a.download").click()]);
    const saved = join(mkdtempSync(join(tmpdir(), "bmpf-move-")), "moved.ico");
    await download.saveAs(saved);
    // The same moves by the command, on its own copy: the same bytes, every page's data kept.
    const work = dirname(saved);
    writeFileSync(join(work, name), source);
    for (const [from, to] of [[1, 2], [4, 1]]) assert.equal(runBmpf(["pages", "move", name, String(from), String(to)], work).status, 0);
    const moved = new Uint8Array(readFileSync(saved));
    assert.ok(Buffer.from(moved).equals(readFileSync(join(work, name))), "moved as bmpf pages move moves");
    const data = (bytes) => iconPages(bytes).map((p) => Buffer.from(p.data).toString("hex"));
    assert.deepEqual(data(moved), [3, 1, 0, 2].map((i) => data(new Uint8Array(source))[i]));
    assert.deepEqual(JSON.parse(runBmpf(["info", "--json", "moved.ico"], dirname(saved)).stdout).map((p) => p.width), [d, b, a, c]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("hostile files", () => {
  test("each gives an error card or a picture, and the page keeps answering", async () => {
    const { page, context, problems } = await openPage();
    const files = hostileFiles();
    // A lower pixel limit, so that files claiming the default's 2^27 pixels are refused
    // rather than decoded one after another.
    await page.fill("#max-pixels", String(2 ** 22));
    await dropFiles(page, files);
    await settled(page, files.length);
    const states = await page.evaluate(() => [...document.querySelectorAll(".card")].map((c) => ({
      name: c.dataset.file, state: c.dataset.state,
      errors: [...c.querySelectorAll(".error")].map((e) => e.textContent),
    })));
    for (const s of states) {
      assert.ok(["done", "error"].includes(s.state), `${s.name}: ${s.state}`);
      for (const e of s.errors) assert.match(e, new RegExp(`^${s.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}: `), `${s.name}: "${e}"`);
    }
    assert.ok(states.filter((s) => s.state === "error" || s.errors.length).length >= files.length / 2);
    await page.screenshot({ path: join(artifacts, "hostile.png") });
    // Still answering: a good file after them decodes.
    const good = readFileSync(join(corpus, "bmpsuite/g/pal8.bmp"));
    await dropFiles(page, [{ name: "after.bmp", bytes: good }]);
    await settled(page, files.length + 1, 20000);
    assert.equal((await readCard(page, "after.bmp")).state, "done");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a file that takes longer than the time limit is stopped and the next one decodes", async () => {
    const { page, context } = await openPage();
    await page.waitForFunction(() => window.bmpfDecoder);
    await page.evaluate(() => { window.bmpfDecoder.timeLimitMs = 1; });
    // 3000 x 3000 at 24 bits: far longer than a millisecond.
    const width = 3000, height = 3000, stride = width * 3;
    const big = new Uint8Array(54 + stride * height);
    const v = new DataView(big.buffer);
    big.set([0x42, 0x4d]);
    v.setUint32(2, big.length, true);
    v.setUint32(10, 54, true);
    v.setUint32(14, 40, true);
    v.setInt32(18, width, true);
    v.setInt32(22, height, true);
    v.setUint16(26, 1, true);
    v.setUint16(28, 24, true);
    await dropFiles(page, [{ name: "slow.bmp", bytes: big }]);
    await settled(page, 1, 30000);
    const slow = await readCard(page, "slow.bmp");
    assert.equal(slow.state, "error");
    assert.match(slow.error, /^slow\.bmp: took longer than/);
    await page.evaluate(() => { window.bmpfDecoder.timeLimitMs = 20000; });
    await dropFiles(page, [{ name: "next.bmp", bytes: readFileSync(join(corpus, "bmpsuite/g/rgb24.bmp")) }]);
    await settled(page, 2, 30000);
    assert.equal((await readCard(page, "next.bmp")).state, "done");
    await context.close();
  });
});

describe("the page itself", () => {
  test("works opened from a folder, with no server, asking for nothing beyond its files", async () => {
    const { page, context, problems, requests } = await openPage({}, pathToFileURL(join(pageDir, "index.html")).href);
    await dropFiles(page, [{ name: "cursor.cur", bytes: readFileSync(join(corpus, "icons/pillow/deerstalker.cur")) }]);
    await settled(page, 1, 30000);
    const card = await readCard(page, "cursor.cur");
    assert.equal(card.state, "done");
    assert.ok(card.pages.every((p) => p.data));
    const outside = requests.filter((u) => !/^(file|blob|data):/.test(u));
    assert.deepEqual(outside, [], "no request leaves the folder");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("is usable by keyboard, labelled, and fits a phone's width in light and dark", async () => {
    const files = ["icons/pillow/hopper.ico", "bmpsuite/g/rgb16-565.bmp", "bmp-extra/bad/Bad_width.bmp"]
      .map((f) => ({ name: basename(f), bytes: readFileSync(join(corpus, f)) }));
    for (const scheme of ["light", "dark"]) {
      const { page, context } = await openPage({ viewport: { width: 375, height: 740 }, colorScheme: scheme, isMobile: true, hasTouch: true });
      // Tab reaches the drop zone, and Enter there opens the file picker, which takes the files.
      // (The picker is intercepted from the start: asking for it only at the key press races it.)
      const chooserShown = page.waitForEvent("filechooser");
      let reached = false;
      for (let i = 0; i < 6 && !reached; ++i) {
        await page.keyboard.press("Tab");
        reached = await page.evaluate(() => document.activeElement?.id === "drop" || document.activeElement?.id === "pick");
      }
      assert.ok(reached, "the drop zone takes the focus");
      await page.focus("#drop");
      await page.keyboard.press("Enter");
      const chooser = await chooserShown;
      await chooser.setFiles(files.map((f) => ({ name: f.name, mimeType: "application/octet-stream", buffer: Buffer.from(f.bytes) })));
      await settled(page, files.length, 30000);
      const report = await page.evaluate(() => ({
        overflow: document.documentElement.scrollWidth - window.innerWidth,
        unlabelled: [...document.querySelectorAll("canvas")].filter((c) => !c.getAttribute("aria-label")).length,
        alerts: document.querySelectorAll('[role="alert"]').length,
        status: document.querySelector("#status").textContent,
        inputsLabelled: [...document.querySelectorAll("input")].every((i) => i.labels && i.labels.length > 0),
      }));
      assert.ok(report.overflow <= 0, `the page is ${report.overflow} px wider than the phone`);
      assert.equal(report.unlabelled, 0);
      assert.ok(report.alerts >= 1, "the bad file's error is announced");
      assert.ok(report.inputsLabelled);
      assert.match(report.status, /^Decoded 2 of 3 files/);
      // The background choice is a keyboard radio group.
      await page.focus('input[value="dark"]');
      await page.keyboard.press("Space");
      assert.ok(await page.evaluate(() => document.querySelector("#cards").classList.contains("bg-dark")));
      await page.screenshot({ path: join(artifacts, `phone-${scheme}.png`), fullPage: true });
      await context.close();
    }
  });
});
