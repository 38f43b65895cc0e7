// Hostile inputs built here: cut short, absurd sizes, directories that point nowhere, broken
// PNG pages, runaway RLE, and seeded byte flips of corpus files; plus, where a fuzzing run left
// one, a sample of its corpus (build-fuzz/corpus).
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { zlibSync } from "fflate";
import { corpus, root } from "./support.mjs";

function bytes(size, fill) {
  const b = new Uint8Array(size);
  const v = new DataView(b.buffer);
  fill(b, v);
  return b;
}

// A bitmap: 14-byte file header, 40-byte information header, then `rest` (palette and data).
function bitmap({ width, height, bits, compression = 0, clrUsed = 0, rest = new Uint8Array(0), offset = 54 }) {
  return bytes(54 + rest.length, (b, v) => {
    b.set([0x42, 0x4d]);
    v.setUint32(2, b.length, true);
    v.setUint32(10, offset, true);
    v.setUint32(14, 40, true);
    v.setInt32(18, width, true);
    v.setInt32(22, height, true);
    v.setUint16(26, 1, true);
    v.setUint16(28, bits, true);
    v.setUint32(30, compression, true);
    v.setUint32(46, clrUsed, true);
    b.set(rest, 54);
  });
}

// An icon or cursor directory with the given entries ({ w, h, size, offset }) and data after it.
function directory(type, entries, data = new Uint8Array(0), count = entries.length) {
  return bytes(6 + 16 * entries.length + data.length, (b, v) => {
    v.setUint16(2, type, true);
    v.setUint16(4, count, true);
    entries.forEach((e, i) => {
      const at = 6 + 16 * i;
      b[at] = e.w ?? 16;
      b[at + 1] = e.h ?? 16;
      v.setUint16(at + 4, 1, true);
      v.setUint16(at + 6, 32, true);
      v.setUint32(at + 8, e.size, true);
      v.setUint32(at + 12, e.offset, true);
    });
    b.set(data, 6 + 16 * entries.length);
  });
}

const png = (width, height, tail) => bytes(33 + tail.length, (b, v) => {
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  v.setUint32(8, 13);
  b.set([0x49, 0x48, 0x44, 0x52], 12);
  v.setUint32(16, width);
  v.setUint32(20, height);
  b.set([8, 6, 0, 0, 0], 24);
  b.set(tail, 33);
});

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (b) => (b.reduce((c, x) => crcTable[(c ^ x) & 0xff] ^ (c >>> 8), 0xffffffff) ^ 0xffffffff) >>> 0;

// A well-formed 8-bit RGBA PNG header with the given chunks after it, CRCs right.
function pngChunks(width, height, chunks) {
  const parts = [png(width, height, new Uint8Array(0)).slice(0, 29)];
  const ihdr = parts[0].subarray(12, 29);
  const crc = new Uint8Array(4);
  new DataView(crc.buffer).setUint32(0, crc32(ihdr));
  parts.push(crc);
  for (const [type, data] of chunks) {
    const c = new Uint8Array(12 + data.length);
    const v = new DataView(c.buffer);
    v.setUint32(0, data.length);
    c.set(new TextEncoder().encode(type), 4);
    c.set(data, 8);
    v.setUint32(8 + data.length, crc32(c.subarray(4, 8 + data.length)));
    parts.push(c);
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) out.set(p, (at += p.length) - p.length);
  return out;
}

// A small deterministic generator, so that every run flips the same bytes.
function* random(seed) {
  let x = seed >>> 0;
  for (;;) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    yield x;
  }
}

export function hostileFiles() {
  const files = [
    ["empty.bmp", new Uint8Array(0)],
    ["one-byte.bmp", new Uint8Array([0x42])],
    ["magic-only.bmp", new Uint8Array([0x42, 0x4d])],
    ["header-cut.bmp", bitmap({ width: 4, height: 4, bits: 24 }).slice(0, 30)],
    ["wide.bmp", bitmap({ width: 0x7fffffff, height: 6, bits: 8 })],
    ["tall-top-down.bmp", bitmap({ width: 6, height: -0x80000000, bits: 8 })],
    ["palette-huge.bmp", bitmap({ width: 6, height: 6, bits: 8, clrUsed: 0xff000006 })],
    ["depth-0.bmp", bitmap({ width: 4, height: 4, bits: 0, rest: new Uint8Array(64) })],
    ["depth-64.bmp", bitmap({ width: 4, height: 4, bits: 64, rest: new Uint8Array(64) })],
    ["no-pixels.bmp", bitmap({ width: 64, height: 64, bits: 24 })],
    ["offset-past-end.bmp", bitmap({ width: 4, height: 4, bits: 24, offset: 0x7ffffff0, rest: new Uint8Array(48) })],
    // RLE8: runs past the row, a delta far out, no end code.
    ["rle8-runaway.bmp", bitmap({ width: 8, height: 8, bits: 8, compression: 1,
      rest: new Uint8Array([...new Uint8Array(1024), 255, 1, 0, 2, 255, 255, 255, 7, 0, 0]) })],
    ["rle8-over-limit.bmp", bitmap({ width: 65535, height: 65535, bits: 8, compression: 1,
      rest: new Uint8Array([...new Uint8Array(1024), 0, 1]) })],
    ["rle4-odd.bmp", bitmap({ width: 7, height: 3, bits: 4, compression: 2,
      rest: new Uint8Array([...new Uint8Array(64), 0, 9, 0x12, 0x34, 0, 3, 0xff, 0xff, 0, 0, 0, 1]) })],
    ["bitfields-zero.bmp", bitmap({ width: 4, height: 4, bits: 16, compression: 3, rest: new Uint8Array(12 + 32) })],
    ["ico-65535-entries.ico", directory(1, [{ size: 40, offset: 22 }], new Uint8Array(8), 65535)],
    ["ico-offset-past-end.ico", directory(1, [{ size: 1064, offset: 0x7fff0000 }])],
    ["ico-size-huge.ico", directory(1, [{ size: 0xffffffff, offset: 22 }], new Uint8Array(40))],
    ["ico-no-entries.ico", directory(1, [])],
    ["cur-png-broken.cur", directory(2, [{ size: 60, offset: 22 }], png(16, 16, new Uint8Array(27)))],
    ["ico-png-huge.ico", directory(1, [{ w: 0, h: 0, size: 60, offset: 22 }], png(100000, 100000, new Uint8Array(27)))],
    ["ba-loop.bmp", bytes(64, (b, v) => {
      b.set([0x42, 0x41]);
      v.setUint32(2, 40, true);
      v.setUint32(6, 0, true);  // the next array entry: itself
      b.set([0x42, 0x4d], 14);
    })],
    ["not-an-image.bmp", new TextEncoder().encode("just some text, not a bitmap at all\n")],
    // A 16 x 16 PNG page whose image data inflates to 64 MB.
    ["ico-png-bomb.ico", (() => {
      const idat = zlibSync(new Uint8Array(64 << 20), { level: 9 });
      const page = pngChunks(16, 16, [["IDAT", idat], ["IEND", new Uint8Array(0)]]);
      return directory(1, [{ size: page.length, offset: 22 }], page);
    })()],
  ].map(([name, data]) => ({ name, bytes: data }));

  // Byte flips of corpus files.
  const sources = ["bmpsuite/g/rgb24.bmp", "bmpsuite/g/pal8rle.bmp", "bmpsuite/g/pal4rle.bmp",
    "bmpsuite/g/rgb16-565.bmp", "bmpsuite/g/pal1.bmp", "icons/pillow/hopper.ico", "icons/pillow/deerstalker.cur"];
  const next = random(0x5eed);
  for (const source of sources) {
    const path = join(corpus, source);
    if (!existsSync(path)) continue;
    const original = readFileSync(path);
    for (let k = 0; k < 3; ++k) {
      const mutated = new Uint8Array(original);
      const flips = 1 + (next.next().value % 12);
      for (let i = 0; i < flips; ++i) {
        // Mostly in the headers, where a flip changes what the reader believes.
        const span = i % 2 ? mutated.length : Math.min(mutated.length, 128);
        mutated[next.next().value % span] = next.next().value & 0xff;
      }
      const cut = k === 2 ? Math.max(1, next.next().value % mutated.length) : mutated.length;
      files.push({ name: `flip-${k}-${source.split("/").pop()}`, bytes: mutated.slice(0, cut) });
    }
  }

  // A fuzzing run's corpus, when there is one.
  const fuzzed = join(root, "build-fuzz/corpus");
  if (existsSync(fuzzed)) {
    const found = [];
    for (const target of readdirSync(fuzzed).sort())
      for (const name of readdirSync(join(fuzzed, target)).sort()) {
        const path = join(fuzzed, target, name);
        if (statSync(path).isFile() && statSync(path).size <= 65536) found.push({ name: `fuzz-${target}-${name}`, path });
      }
    for (let i = 0; i < found.length && i < 400; i += Math.max(1, Math.floor(found.length / 40)))
      files.push({ name: found[i].name, bytes: readFileSync(found[i].path) });
  }
  return files;
}
