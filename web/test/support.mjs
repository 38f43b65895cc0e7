// What the browser tests share: the built page, the native bmpf, headless chromium from the
// system, a static server on 127.0.0.1, and the folder the screenshots go to.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { delimiter, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { convertIndexedToRgb, decode } from "fast-png";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../..");
export const pageDir = resolve(process.env.BMPF_WEB_DIR ?? join(root, "build/web"));
export const bmpf = resolve(process.env.BMPF_BIN ?? join(root, "build/bin/bmpf"));
export const corpus = resolve(root, "../shared/corpus");
// The system's python3, whose Pillow Debian installed (a python3 earlier on PATH may be another).
export const python = process.env.BMPF_PYTHON ?? (existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3");
export const artifacts = resolve(process.env.BMPF_WEB_ARTIFACTS ?? join(root, "build/web-artifacts"));
mkdirSync(artifacts, { recursive: true });

// Chromium from BMPF_CHROMIUM, else the first of the usual names on PATH.
export function chromiumPath() {
  if (process.env.BMPF_CHROMIUM) return process.env.BMPF_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter))
    for (const name of ["chromium", "chromium-browser", "google-chrome"])
      if (existsSync(join(dir, name))) return join(dir, name);
  throw new Error("no chromium on PATH (set BMPF_CHROMIUM)");
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Serves pageDir; resolves to { url, close }.
export function serve() {
  const server = createServer((req, res) => {
    const path = join(pageDir, decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/$/, "/index.html"));
    if (!path.startsWith(pageDir) || !existsSync(path) || !statSync(path).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    res.end(readFileSync(path));
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () =>
      ok({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((c) => server.close(c)) })));
}

// The native command, run in the file's folder with its bare name (so that its sentences name
// the file as the page does): { status, stdout, stderr }.
export function runBmpf(args, cwd) {
  const r = spawnSync(bmpf, args, { cwd, encoding: "buffer", maxBuffer: 1 << 28 });
  return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
}

// A PNG file as 8-bit RGBA.
export function readPngRgba(path) {
  const png = decode(readFileSync(path));
  // A palette PNG (what bmpf writes for a palette bitmap): its entries, with their alpha when
  // it has a tRNS chunk.
  if (png.palette) {
    png.data = convertIndexedToRgb(png);
    png.channels = png.palette[0].length;
    png.depth = 8;
  }
  if (png.depth !== 8 || (png.channels !== 3 && png.channels !== 4)) throw new Error(`unexpected PNG ${path}`);
  const out = new Uint8Array(png.width * png.height * 4);
  for (let i = 0, j = 0; i < out.length; i += 4, j += png.channels) {
    out[i] = png.data[j];
    out[i + 1] = png.data[j + 1];
    out[i + 2] = png.data[j + 2];
    out[i + 3] = png.channels === 4 ? png.data[j + 3] : 255;
  }
  return { width: png.width, height: png.height, data: out };
}

// The first pixel where the canvas differs from the expected picture, or null. Fully
// transparent pixels match whatever their colour; a canvas keeps semi-transparent pixels
// premultiplied, so their colour may move by the rounding of that.
export function firstDifference(expected, actual) {
  if (expected.width !== actual.width || expected.height !== actual.height)
    return `size ${actual.width}x${actual.height}, expected ${expected.width}x${expected.height}`;
  const e = expected.data, a = actual.data;
  for (let i = 0; i < e.length; i += 4) {
    const alpha = e[i + 3];
    if (alpha === 0 && a[i + 3] === 0) continue;
    const slack = alpha === 255 ? 0 : Math.ceil(255 / alpha);
    const off = a[i + 3] !== alpha || [0, 1, 2].some((c) => Math.abs(a[i + c] - e[i + c]) > slack);
    if (off) {
      const p = i / 4;
      return `pixel ${p % expected.width},${Math.floor(p / expected.width)}: ${[...a.slice(i, i + 4)]}, expected ${[...e.slice(i, i + 4)]}`;
    }
  }
  return null;
}

// Hands files to the page the way a drop does: a DataTransfer with File objects, dispatched on
// the drop zone. files: [{ name, bytes }].
export async function dropFiles(page, files) {
  const payload = files.map((f) => ({ name: f.name, data: Buffer.from(f.bytes).toString("base64") }));
  await page.evaluate(async (list) => {
    const transfer = new DataTransfer();
    for (const { name, data } of list) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const zone = document.querySelector("#drop");
    zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, payload);
}

// Waits until no card is decoding.
export async function settled(page, count, timeout = 120000) {
  await page.waitForFunction((n) => {
    const cards = document.querySelectorAll(".card");
    return cards.length >= n && [...cards].every((c) => c.dataset.state);
  }, count, { timeout, polling: 100 });
}

// Every page canvas of the card for `name`, read back: [{ page, width, height, data }] or the
// card's error texts.
export async function readCard(page, name) {
  return page.evaluate((file) => {
    const card = [...document.querySelectorAll(".card")].find((c) => c.dataset.file === file);
    if (!card) return null;
    const pages = [...card.querySelectorAll(".page")].map((box) => {
      const canvas = box.querySelector("canvas.real");
      const error = box.querySelector(".error");
      if (!canvas) return { error: error ? error.textContent : "no canvas" };
      const image = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      let text = "";
      for (let i = 0; i < image.data.length; i += 0x8000)
        text += String.fromCharCode.apply(null, image.data.subarray(i, i + 0x8000));
      return { page: Number(canvas.dataset.page), width: image.width, height: image.height, data: btoa(text) };
    });
    const fileError = card.querySelector(":scope > .error");
    return { state: card.dataset.state, error: fileError ? fileError.textContent : null, pages };
  }, name).then((card) => {
    if (card) for (const p of card.pages) if (p.data) p.data = new Uint8Array(Buffer.from(p.data, "base64"));
    return card;
  });
}

export const nativeVersion = () => execFileSync(bmpf, ["--version"]).toString().trim();
