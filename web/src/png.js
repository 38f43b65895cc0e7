// PNG for the WebAssembly module, which links no PNG codec: decoding to 8-bit blue, green, red,
// alpha rows, top row first, as the native host's reader expands it (palettes and grey below 8
// bits to 8-bit colour, tRNS to alpha, 16-bit samples to their high byte), and encoding as the
// native writer chooses its form (RGB when every pixel is opaque, pHYs from the resolution).
import { decode, encode } from "fast-png";

// The value of sample i of a row of `depth`-bit samples (depth below 8: packed, high bits first).
function packedSample(data, rowStart, i, depth) {
  const bit = i * depth;
  const byte = data[rowStart + (bit >> 3)];
  return (byte >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
}

export function decodePngBgra(bytes) {
  const png = decode(bytes, { checkCrc: true });
  const { width, height, depth, channels, data } = png;
  const out = new Uint8Array(width * height * 4);
  const palette = png.palette;
  const key = png.transparency && !palette ? png.transparency : null;
  // Samples of a row of data: packed below 8 bits, one array element each otherwise.
  const rowLength = depth < 8 ? Math.ceil((width * channels * depth) / 8) : width * channels;
  const to8 = depth === 16 ? (v) => v >> 8 : depth < 8 && !palette ? (v) => (v * 255) / ((1 << depth) - 1) : (v) => v;
  for (let y = 0; y < height; ++y) {
    const rowStart = y * rowLength;
    for (let x = 0; x < width; ++x) {
      let r, g, b, a = 255;
      const o = (y * width + x) * 4;
      if (palette) {
        const index = depth < 8 ? packedSample(data, rowStart, x, depth) : data[rowStart + x];
        const entry = palette[index];
        if (entry) {
          [r, g, b] = entry;
          if (entry.length > 3) a = entry[3];
        } else {
          r = g = b = 0;  // an index past the palette
        }
      } else {
        const s = (c) => (depth < 8 ? packedSample(data, rowStart, x * channels + c, depth) : data[rowStart + x * channels + c]);
        if (channels <= 2) {
          const v = s(0);
          r = g = b = to8(v);
          if (channels === 2) a = to8(s(1));
          else if (key && v === key[0]) a = 0;
        } else {
          const rv = s(0), gv = s(1), bv = s(2);
          r = to8(rv);
          g = to8(gv);
          b = to8(bv);
          if (channels === 4) a = to8(s(3));
          else if (key && key.length >= 3 && rv === key[0] && gv === key[1] && bv === key[2]) a = 0;
        }
      }
      out[o] = b;
      out[o + 1] = g;
      out[o + 2] = r;
      out[o + 3] = a;
    }
  }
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

// 8-bit RGBA pixels (width x height, top row first) as PNG bytes.
export function encodePngRgba(rgba, width, height, xDpi = 0, yDpi = 0) {
  let opaque = true;
  for (let i = 3; i < rgba.length && opaque; i += 4) opaque = rgba[i] === 255;
  let data = rgba;
  if (opaque) {
    data = new Uint8Array(width * height * 3);
    for (let i = 0, j = 0; j < data.length; i += 4, j += 3) {
      data[j] = rgba[i];
      data[j + 1] = rgba[i + 1];
      data[j + 2] = rgba[i + 2];
    }
  }
  const png = encode({ width, height, data, channels: opaque ? 3 : 4, depth: 8 });
  if (!(xDpi > 0 && yDpi > 0)) return png;
  // pHYs after IHDR: dots per inch back to pixels per metre, rounded, as the native writer does.
  const phys = new Uint8Array(21);
  const v = new DataView(phys.buffer);
  v.setUint32(0, 9);
  phys.set([0x70, 0x48, 0x59, 0x73], 4);
  v.setUint32(8, Math.floor((xDpi * 10000 + 127) / 254));
  v.setUint32(12, Math.floor((yDpi * 10000 + 127) / 254));
  phys[16] = 1;
  v.setUint32(17, crc32(phys.subarray(4, 17)));
  const out = new Uint8Array(png.length + phys.length);
  out.set(png.subarray(0, 33));
  out.set(phys, 33);
  out.set(png.subarray(33), 33 + phys.length);
  return out;
}
