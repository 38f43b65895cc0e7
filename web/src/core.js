// The WebAssembly module behind a small interface: describe(bytes) gives the facts of every page
// (those of `bmpf info --json`), load(bytes, page) one page as RGBA, makeIcon(inputs, options)
// an icon or cursor as `bmpf convert IN... OUT.ico` writes it. A failure is an object
// { error, code } with the sentence bmpf prints and the filter's code. Files go through the
// module's in-memory file system and are removed after each call.
import { deflater } from "./deflate.js";
import { decodePngBgra, decodePngIndices } from "./png.js";

export const DEFAULT_MAX_PIXELS = 2 ** 27;  // as bmpf: pages of more pixels are refused

// The formats an icon is written in: the filter's codes.
export const ICON_FORMATS = { ico: 91, cur: 92, "ico-png": 321 };
// The formats a page converts to: the filter's codes for bitmaps, 0 for PNG.
export const BITMAP_FORMATS = { bmp: 6, "bmp-rle": 84, os2: 74, "os2-core": 14, png: 0 };

// A dithering of 0 to 1 in hundredths, as bmpf reads --dither; anything else is passed on as a
// value out of range (-1), which the module refuses in the command's words.
const ditherPercent = (d) => (typeof d === "number" && d >= 0 && d <= 1 ? Math.floor(d * 100 + 0.5) : -1);

// reducePalette: the palette quantizer (quantizer.js), for saves of more colours than their
// palette holds; without it those are refused.
export async function openCore(createBmpfCore, { reducePalette = null } = {}) {
  const m = await createBmpfCore({ decodePng: decodePngBgra, decodePngIndices, ...deflater, reducePalette,
    print: () => {}, printErr: () => {} });
  let serial = 0;
  m.FS.mkdir("/in");

  const cString = (s) => {
    const size = m.lengthBytesUTF8(s) + 1;
    const p = m._malloc(size);
    m.stringToUTF8(s, p, size);
    return p;
  };
  const asBytes = (bytes) => (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  // Runs call(...pointers) with the strings as C strings, freed after it.
  const withStrings = (strings, call) => {
    const pointers = strings.map(cString);
    try {
      return call(...pointers);
    } finally {
      pointers.forEach((p) => m._free(p));
    }
  };
  // Runs call(path, name) with the bytes as a file and name as a C string, then cleans up.
  const withFile = (bytes, name, call) => {
    const path = `/in/${++serial}`;
    m.FS.writeFile(path, asBytes(bytes));
    try {
      return withStrings([path, name], call);
    } finally {
      m.FS.unlink(path);
    }
  };
  // The answer of a call that writes a file (code r): the file's bytes, or { error, code } with
  // bmpf's sentence; the module's result is let go.
  const fileAnswer = (r) => {
    const answer = r === 1
      ? { bytes: m.HEAPU8.slice(m._bmpf_pixels(), m._bmpf_pixels() + m._bmpf_size()) }
      : { error: m.UTF8ToString(m._bmpf_text()), code: r };
    m._bmpf_release();
    return answer;
  };

  return {
    // inputs: [{ name, bytes }]; format "ico", "ico-png" (every page PNG) or "cur"; sizes: the
    // pages to resample one input to (empty: a page per picture); hotspot [x, y] for cursors.
    // bits: the bitmap pages' depth (0: the command's default); dither: the quantizer's
    // dithering for palette depths, 0 (none) to 1 (full), as bmpf's --dither.
    makeIcon(inputs, { format = "ico", sizes = [], bits = 0, dither = 1, alphaThreshold = 128, hotspot = null, name = null,
      maxPixels = DEFAULT_MAX_PIXELS } = {}) {
      const code = ICON_FORMATS[format];
      if (code === undefined) return { error: `unknown icon format '${format}'`, code: -13 };
      const paths = inputs.map(() => `/in/${++serial}`);
      const output = `/in/${++serial}.${format === "cur" ? "cur" : "ico"}`;
      const shownOut = name ?? `icon.${format === "cur" ? "cur" : "ico"}`;
      inputs.forEach((input, i) => m.FS.writeFile(paths[i], asBytes(input.bytes)));
      const strings = [paths.join("\n"), inputs.map((i) => i.name).join("\n"), output, shownOut, sizes.join(",")];
      try {
        return withStrings(strings, (pathsPtr, namesPtr, outputPtr, shownPtr, sizesPtr) => fileAnswer(
          m._bmpf_make_icon(pathsPtr, namesPtr, outputPtr, shownPtr, code, sizesPtr, bits, ditherPercent(dither),
            alphaThreshold, hotspot ? hotspot[0] : -1, hotspot ? hotspot[1] : -1, maxPixels)));
      } finally {
        for (const p of paths) m.FS.unlink(p);
        try { m.FS.unlink(output); } catch { /* not written */ }
      }
    },
    // Edits an icon or cursor as bmpf pages does: op "delete", "add" (image before page; page
    // -1: after the last), "replace" (page with image) or "hotspot" (of cursor page). The
    // edited file's bytes, or { error, code }. "move" takes page to position `to`.
    editPage(bytes, { name = "file", op, page = -1, to = 0, image = null, imageName = "image", hotspot = null,
      maxPixels = DEFAULT_MAX_PIXELS }) {
      const ops = { delete: 0, add: 1, replace: 2, hotspot: 3, move: 4 };
      if (op === "move") hotspot = [to, 0];
      if (!(op in ops)) return { error: `${name}: no such edit '${op}'`, code: -13 };
      const imagePath = `/in/${++serial}`;
      if (image) m.FS.writeFile(imagePath, asBytes(image));
      try {
        return withStrings([imagePath, imageName], (imagePtr, imageNamePtr) => withFile(bytes, name, (path, shown) =>
          fileAnswer(m._bmpf_edit_page(path, shown, ops[op], page, imagePtr, imageNamePtr,
            hotspot ? hotspot[0] : -1, hotspot ? hotspot[1] : -1, maxPixels))));
      } finally {
        if (image) m.FS.unlink(imagePath);
      }
    },
    // Page `page` of a file as a bitmap file, as `bmpf convert IN OUT.bmp --format F --bits N
    // --dither D` writes it (bits 0: the command's default), or as a PNG file (format "png", as
    // `bmpf convert IN OUT.png` writes it). The file's bytes, or { error, code }.
    convert(bytes, { name = "file", format = "bmp", bits = 0, dither = 1, page = 1, maxPixels = DEFAULT_MAX_PIXELS } = {}) {
      const code = BITMAP_FORMATS[format];
      if (code === undefined) return { error: `unknown bitmap format '${format}'`, code: -13 };
      const extension = format === "png" ? "png" : "bmp";
      const output = `/in/${++serial}.${extension}`;
      const outName = `${name.replace(/\.[^.]*$/, "") || name}.${extension}`;
      try {
        return withStrings([output, outName], (outputPtr, outNamePtr) => withFile(bytes, name, (path, shown) =>
          fileAnswer(m._bmpf_convert(path, shown, outputPtr, outNamePtr, code, bits, ditherPercent(dither), page, maxPixels))));
      } finally {
        try { m.FS.unlink(output); } catch { /* not written */ }
      }
    },
    describe(bytes, name = "file") {
      return withFile(bytes, name, (path, shown) => {
        m._bmpf_describe(path, shown);
        const answer = JSON.parse(m.UTF8ToString(m._bmpf_text()));
        m._bmpf_release();
        return answer;
      });
    },
    load(bytes, { name = "file", page = 1, maxPixels = DEFAULT_MAX_PIXELS } = {}) {
      return withFile(bytes, name, (path, shown) => {
        const code = m._bmpf_load(path, shown, page, maxPixels);
        let answer;
        if (code === 1) {
          const width = m._bmpf_width();
          const height = m._bmpf_height();
          const start = m._bmpf_pixels();
          answer = { width, height, data: new Uint8ClampedArray(m.HEAPU8.slice(start, start + width * height * 4).buffer) };
        } else {
          answer = { error: m.UTF8ToString(m._bmpf_text()), code };
        }
        m._bmpf_release();
        return answer;
      });
    },
  };
}
