// PNG reading for the WebAssembly module, which links no PNG decoder: 8-bit blue, green, red,
// alpha rows, top row first, as the native host's reader expands them (palettes and grey below 8
// bits to 8-bit colour, tRNS to alpha, 16-bit samples to their high byte), or a palette image's
// indices and palette as they are stored. (The module writes PNG itself, over deflate.js.)
import { unzlibSync } from "fflate";

const SAMPLES = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };  // samples per pixel, by colour type
// Adam7: the first column and row of each pass, and its steps.
const PASSES = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

// Undoes a row's filter in place, against the row above (prev) and bpp bytes per pixel.
function unfilter(kind, row, prev, bpp) {
  const n = row.length;
  switch (kind) {
    case 0: return;
    case 1: for (let i = bpp; i < n; ++i) row[i] = (row[i] + row[i - bpp]) & 255; return;
    case 2: for (let i = 0; i < n; ++i) row[i] = (row[i] + prev[i]) & 255; return;
    case 3:
      for (let i = 0; i < n; ++i) row[i] = (row[i] + (((i >= bpp ? row[i - bpp] : 0) + prev[i]) >> 1)) & 255;
      return;
    case 4:
      for (let i = 0; i < n; ++i) {
        const a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        row[i] = (row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 255;
      }
      return;
    default: throw new Error(`unknown filter ${kind}`);
  }
}

// Sample i of a row of `depth`-bit samples (below 8: packed, high bits first; 16: two bytes).
function sample(row, i, depth) {
  if (depth === 8) return row[i];
  if (depth === 16) return (row[2 * i] << 8) | row[2 * i + 1];
  const bit = i * depth;
  return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
}

export function decodePngBgra(bytes) {
  return decode(bytes, false);
}

// A palette PNG whose every entry is opaque, as it is stored: { width, height, indices (a byte a
// pixel, 1, 2 and 4-bit indices widened; an index past the palette kept as it is), palette (red,
// green, blue triples) }; null for any other PNG.
export function decodePngIndices(bytes) {
  return decode(bytes, true);
}

function decode(bytes, asIndices) {
  // The chunks: a damaged critical chunk stops the read, a damaged ancillary one is passed over.
  let header = null, palette = null, alphas = null, key = null;
  const data = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = be32(bytes, at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) throw new Error(`${type} runs past the end`);
    const body = bytes.subarray(at + 8, at + 8 + length);
    const intact = crc32(bytes.subarray(at + 4, at + 8 + length)) === be32(bytes, at + 8 + length);
    const critical = !(bytes[at + 4] & 0x20);
    at += 12 + length;
    if (!intact) {
      if (critical) throw new Error(`${type} is damaged`);
      continue;
    }
    if (type === "IHDR") {
      header = { width: be32(body, 0), height: be32(body, 4), depth: body[8], colour: body[9], interlaced: body[12] === 1 };
    } else if (type === "PLTE") {
      palette = body;
    } else if (type === "tRNS") {
      alphas = body;
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
  }
  if (!header || !data.length) throw new Error("no image data");
  const { width, height, depth, colour } = header;
  const channels = SAMPLES[colour];
  if (!channels) throw new Error(`colour type ${colour}`);
  if (colour === 3 && !palette) throw new Error("no palette");
  if (asIndices && (colour !== 3 || palette.length < 3 || palette.length > 768 || palette.length % 3 !== 0 ||
      (alphas && alphas.some((a) => a !== 255))))
    return null;
  let joined = data[0];
  if (data.length > 1) {
    joined = new Uint8Array(data.reduce((n, d) => n + d.length, 0));
    let o = 0;
    for (const d of data) joined.set(d, (o += d.length) - d.length);
  }
  // Inflated into a block of exactly the rows' size: a stream that would inflate to more (a
  // bomb) stops there, and one that inflates to less is found short below.
  const passes = header.interlaced ? PASSES : [[0, 0, 1, 1]];
  const bitsPerPixel = depth * channels;
  let expected = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
    if (pw > 0 && ph > 0) expected += ph * (1 + Math.ceil((pw * bitsPerPixel) / 8));
  }
  const raw = unzlibSync(joined, { out: new Uint8Array(expected) });
  // The transparent colour of grey and RGB images, at the samples' own depth.
  if (alphas && colour === 0 && alphas.length >= 2) key = [(alphas[0] << 8) | alphas[1]];
  if (alphas && colour === 2 && alphas.length >= 6) key = [0, 2, 4].map((i) => (alphas[i] << 8) | alphas[i + 1]);
  const max = (1 << depth) - 1;
  const to8 = depth === 16 ? (v) => v >> 8 : depth < 8 ? (v) => Math.floor((v * 255) / max) : (v) => v;
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const out = new Uint8Array(width * height * (asIndices ? 1 : 4));
  let offset = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
    if (pw <= 0 || ph <= 0) continue;
    const stride = Math.ceil((pw * bitsPerPixel) / 8);
    let prev = new Uint8Array(stride);
    for (let r = 0; r < ph; ++r) {
      if (offset + 1 + stride > raw.length) throw new Error("the image data ends early");
      const row = raw.slice(offset + 1, offset + 1 + stride);
      unfilter(raw[offset], row, prev, bpp);
      offset += 1 + stride;
      const y = y0 + r * dy;
      if (asIndices) {
        for (let i = 0; i < pw; ++i) out[y * width + x0 + i * dx] = sample(row, i, depth);
        prev = row;
        continue;
      }
      for (let i = 0; i < pw; ++i) {
        const o = (y * width + x0 + i * dx) * 4;
        let red, green, blue, alpha = 255;
        if (colour === 3) {
          const index = sample(row, i, depth);
          if (index * 3 + 2 < palette.length) {
            red = palette[index * 3];
            green = palette[index * 3 + 1];
            blue = palette[index * 3 + 2];
          } else {
            red = green = blue = 0;  // an index past the palette
          }
          if (alphas && index < alphas.length) alpha = alphas[index];
        } else if (channels <= 2) {
          const v = sample(row, i * channels, depth);
          red = green = blue = to8(v);
          if (channels === 2) alpha = to8(sample(row, i * 2 + 1, depth));
          else if (key && v === (key[0] & max)) alpha = 0;
        } else {
          const rv = sample(row, i * channels, depth), gv = sample(row, i * channels + 1, depth), bv = sample(row, i * channels + 2, depth);
          red = to8(rv);
          green = to8(gv);
          blue = to8(bv);
          if (channels === 4) alpha = to8(sample(row, i * 4 + 3, depth));
          else if (key && rv === key[0] && gv === key[1] && bv === key[2]) alpha = 0;
        }
        out[o] = blue;
        out[o + 1] = green;
        out[o + 2] = red;
        out[o + 3] = alpha;
      }
      prev = row;
    }
  }
  if (asIndices) return { width, height, indices: out, palette: palette.slice() };
  return { width, height, bgra: out };
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
