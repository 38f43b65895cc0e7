// The package as a user imports it: files built here, described and decoded.
import assert from "node:assert/strict";
import { describe as suite, test } from "node:test";
import { BmpfError, convert, describe, editPage, load, makeIcon } from "bmpf";

// A bottom-up 24-bit bitmap of rows given top first as [r, g, b] pixels.
function bitmap24(rows) {
  const width = rows[0].length, height = rows.length, stride = (width * 3 + 3) & ~3;
  const b = new Uint8Array(54 + stride * height);
  const v = new DataView(b.buffer);
  b.set([0x42, 0x4d]);
  v.setUint32(2, b.length, true);
  v.setUint32(10, 54, true);
  v.setUint32(14, 40, true);
  v.setInt32(18, width, true);
  v.setInt32(22, height, true);
  v.setUint16(26, 1, true);
  v.setUint16(28, 24, true);
  rows.forEach((row, y) => row.forEach(([r, g, bl], x) => b.set([bl, g, r], 54 + (height - 1 - y) * stride + x * 3)));
  return b;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => (bytes.reduce((c, x) => crcTable[(c ^ x) & 0xff] ^ (c >>> 8), 0xffffffff) ^ 0xffffffff) >>> 0;

// An 8-bit RGBA PNG of width x height pixels, its image data in one stored deflate block.
function png(width, height, rgba) {
  const raw = new Uint8Array(height * (1 + width * 4));
  for (let y = 0; y < height; ++y) raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (1 + width * 4) + 1);
  let a = 1, s = 0;
  for (const x of raw) { a = (a + x) % 65521; s = (s + a) % 65521; }
  const z = new Uint8Array([0x78, 0x01, 1, raw.length & 0xff, raw.length >> 8, ~raw.length & 0xff, (~raw.length >> 8) & 0xff, ...raw, 0, 0, 0, 0]);
  new DataView(z.buffer).setUint32(z.length - 4, ((s << 16) | a) >>> 0);
  const chunk = (type, data) => {
    const c = new Uint8Array(12 + data.length);
    const v = new DataView(c.buffer);
    v.setUint32(0, data.length);
    c.set(new TextEncoder().encode(type), 4);
    c.set(data, 8);
    v.setUint32(8 + data.length, crc32(c.subarray(4, 8 + data.length)));
    return c;
  };
  const ihdr = new Uint8Array(13);
  new DataView(ihdr.buffer).setUint32(0, width);
  new DataView(ihdr.buffer).setUint32(4, height);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...chunk("IHDR", ihdr), ...chunk("IDAT", z), ...chunk("IEND", new Uint8Array(0))]);
}

// A 2x2 1-bit page with its AND mask: top row white, black; bottom row black, and a
// transparent right pixel.
function maskedPage() {
  const dib = new Uint8Array(40 + 8 + 8 + 8);
  const v = new DataView(dib.buffer);
  v.setUint32(0, 40, true);
  v.setInt32(4, 2, true);
  v.setInt32(8, 4, true);  // colour rows and mask rows
  v.setUint16(12, 1, true);
  v.setUint16(14, 1, true);
  dib.set([0, 0, 0, 0, 255, 255, 255, 0], 40);  // black, white
  dib.set([0x40, 0, 0, 0, 0x80, 0, 0, 0], 48);   // bottom row: black, white; top: white, black
  dib.set([0x40, 0, 0, 0, 0x00, 0, 0, 0], 56);   // bottom row's right pixel is transparent
  return dib;
}

// An icon (type 1) or cursor (type 2) of pages { w, h, x, y, data }; x, y: a cursor's hot spot.
function iconFile(type, pages) {
  const head = new Uint8Array(6 + 16 * pages.length);
  const h = new DataView(head.buffer);
  h.setUint16(2, type, true);
  h.setUint16(4, pages.length, true);
  let offset = head.length;
  pages.forEach(({ w, h: height, x = 1, y = 32, data }, i) => {
    const at = 6 + 16 * i;
    head[at] = w;
    head[at + 1] = height;
    h.setUint16(at + 4, x, true);
    h.setUint16(at + 6, y, true);
    h.setUint32(at + 8, data.length, true);
    h.setUint32(at + 12, offset, true);
    offset += data.length;
  });
  return new Uint8Array([...head, ...pages.flatMap((p) => [...p.data])]);
}

suite("bmpf", () => {
  test("describes and loads a bitmap, its rows top first", async () => {
    const file = bitmap24([[[255, 0, 0], [0, 255, 0], [0, 0, 255]], [[1, 2, 3], [4, 5, 6], [7, 8, 9]]]);
    const [facts] = await describe(file);
    assert.deepEqual({ ...facts }, {
      format: "BMP", format_code: 6, header_size: 40, width: 3, height: 2, bits_per_pixel: 24, compression: "none",
      view_perspective: 4, orientation: "bottom-up", order: 1, x_dpi: 96, y_dpi: 96, image_size: 24,
      page: null, pages: null, bytes: file.length,
    });
    const { width, height, data } = await load(file.buffer);
    assert.deepEqual([width, height], [3, 2]);
    assert.deepEqual([...data], [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255]);
  });

  test("gives every page of an icon, its mask and its PNG alpha, and a cursor's hot spot", async () => {
    const picture = png(3, 1, new Uint8Array([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0]));
    const icon = iconFile(1, [{ w: 2, h: 2, data: maskedPage() }, { w: 3, h: 1, data: picture }]);
    const pages = await describe(icon);
    assert.deepEqual(pages.map((p) => [p.page, p.pages, p.width, p.height, p.compression, p.bytes, "hotspot_x" in p]),
      [[1, 2, 2, 2, "none", 64, false], [2, 2, 3, 1, "png", picture.length, false]]);
    // Transparent pixels come out as 0, 0, 0, 0, as bmpf writes them.
    assert.deepEqual([...(await load(icon, { page: 1 })).data], [255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0]);
    assert.deepEqual([...(await load(icon, { page: 2 })).data], [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 0, 0]);

    const cursor = iconFile(2, [{ w: 2, h: 2, x: 1, y: 0, data: maskedPage() }, { w: 2, h: 2, x: 0, y: 1, data: maskedPage() }]);
    assert.deepEqual((await describe(cursor)).map((p) => [p.format, p.hotspot_x, p.hotspot_y]), [["CUR", 1, 0], ["CUR", 0, 1]]);
  });

  test("makes an icon of several sizes and a cursor with its hot spot, which read back", async () => {
    const rows = Array.from({ length: 40 }, (_, y) => Array.from({ length: 40 }, (_, x) => [x * 6, y * 6, 100]));
    const picture = bitmap24(rows);
    const ico = await makeIcon([{ name: "square.bmp", bytes: picture }], { sizes: [16, 32, 256] });
    assert.deepEqual((await describe(ico)).map((p) => [p.format, p.width, p.compression]),
      [["ICO", 16, "none"], ["ICO", 32, "none"], ["ICO_PNG", 256, "png"]]);
    const big = await load(ico, { page: 3 });
    assert.deepEqual([big.width, big.height], [256, 256]);
    const cur = await makeIcon([{ bytes: picture }], { format: "cur", hotspot: [3, 4] });
    assert.deepEqual((await describe(cur)).map((p) => [p.format, p.width, p.hotspot_x, p.hotspot_y]), [["CUR", 40, 3, 4]]);
    await assert.rejects(makeIcon([{ bytes: picture }], { sizes: [0], name: "zero.ico" }),
      (e) => e instanceof BmpfError && e.message === "zero.ico: sizes are from 1 to 256, not '0'");
    const refusal = await makeIcon([{ name: "odd.txt", bytes: new TextEncoder().encode("no picture") }]).then(() => null, (e) => e);
    assert.ok(refusal instanceof BmpfError);
    assert.match(refusal.message, /^odd\.txt: /);
  });

  test("converts a page to each bitmap format, and edits an icon's pages", async () => {
    const picture = bitmap24([[[10, 20, 30], [40, 50, 60]], [[70, 80, 90], [100, 110, 120]]]);
    for (const [format, bits, name] of [["bmp", 0, "BMP"], ["bmp-rle", 8, "BMP_RLE"], ["os2", 24, "OS2"], ["os2-core", 24, "OS2_CORE"]]) {
      const file = await convert(picture, { format, bits });
      assert.equal((await describe(file))[0].format, name, format);
      assert.deepEqual((await load(file)).data, (await load(picture)).data, format);
    }
    const icon = await makeIcon([{ bytes: picture }], { sizes: [16, 32, 48] });
    const widths = async (file) => (await describe(file)).map((p) => p.width);
    assert.deepEqual(await widths(await editPage(icon, { op: "move", page: 3, to: 1 })), [48, 16, 32]);
    assert.deepEqual(await widths(await editPage(icon, { op: "delete", page: 2 })), [16, 48]);
    assert.deepEqual(await widths(await editPage(icon, { op: "add", page: 1, image: picture })), [2, 16, 32, 48]);
    assert.deepEqual(await widths(await editPage(icon, { op: "replace", page: 2, image: picture })), [16, 2, 48]);
    const cursor = await makeIcon([{ bytes: picture }], { format: "cur" });
    assert.deepEqual((await describe(await editPage(cursor, { op: "hotspot", page: 1, hotspot: [1, 1] })))[0].hotspot_x, 1);
    // A hot spot outside the page is refused as every save of a cursor refuses it.
    await assert.rejects(editPage(cursor, { op: "hotspot", page: 1, hotspot: [2, 0], name: "c.cur" }),
      (e) => e instanceof BmpfError && e.message === "c.cur: page 1: --hotspot 2,0 is outside the page of 2 x 2 pixels");
    await assert.rejects(editPage(picture, { op: "delete", page: 1, name: "p.bmp" }), (e) => e instanceof BmpfError && /^p\.bmp: /.test(e.message));
    await assert.rejects(editPage(icon, { op: "move", page: 4, to: 1, name: "i.ico" }), (e) => e instanceof BmpfError && /^i\.ico: page 4: /.test(e.message));
  });

  test("quantizes a picture of more colours than a palette depth holds, at the dithering asked for", async () => {
    // 64 x 64 pixels, each of its own colour.
    const rows = Array.from({ length: 64 }, (_, y) => Array.from({ length: 64 }, (_, x) => [x * 4, y * 4, ((x ^ y) * 4) & 255]));
    const picture = bitmap24(rows);
    const source = (await load(picture)).data;
    // Mean difference per channel from the source, over red, green and blue: a palette in the
    // wrong order, or indices remapped to another palette, are far above these limits.
    const error = (data) => {
      let sum = 0;
      for (let i = 0; i < data.length; ++i) if (i % 4 !== 3) sum += Math.abs(data[i] - source[i]);
      return sum / (data.length * 0.75);
    };
    for (const [bits, limit] of [[8, 6], [4, 26], [1, 64]]) {
      const pages = {};
      for (const dither of [0, 1]) {
        const file = await convert(picture, { bits, dither });
        const [facts] = await describe(file);
        assert.equal(facts.bits_per_pixel, bits, `${bits} bits, dithering ${dither}`);
        pages[dither] = (await load(file)).data;
        assert.ok(error(pages[dither]) < limit, `${bits} bits, dithering ${dither}: ${error(pages[dither])}`);
      }
      assert.notDeepEqual(pages[0], pages[1], `${bits} bits: dithering changes the pixels`);
    }
    // A palette page as PNG keeps its palette: colour type 3 at the page's depth.
    const png = await convert(await convert(picture, { bits: 4, dither: 0 }), { format: "png" });
    assert.deepEqual([png[24], png[25]], [4, 3]);
    await assert.rejects(convert(picture, { bits: 8, dither: 2, name: "p.bmp" }),
      (e) => e instanceof BmpfError && e.message === "p.bmp: --dither needs a number from 0 to 1");
  });

  test("refuses the options bmpf refuses, the depth before the others, as bmpf words them", async () => {
    const picture = bitmap24([[[1, 2, 3], [4, 5, 6]], [[7, 8, 9], [10, 11, 12]]]);
    const run = (call, options) => (call === "icon"
      ? makeIcon([{ name: "p.bmp", bytes: picture }], { name: "out.ico", ...options })
      : convert(picture, { name: "p.bmp", ...options }));
    const outside = "is outside the page of 65536 x 65536 pixels";
    const cases = [
      ["icon", { bits: 16 }, -27, "out.ico: --bits 16 is not an icon or cursor depth: 1, 4, 8, 24 or 32"],
      ["icon", { format: "ico-png", bits: 8 }, -27, "out.ico: --bits 8 is for bitmap pages: a PNG page is 24 or 32 bits"],
      ["icon", { bits: 3 }, -27, "out.ico: --bits needs a depth of 1, 4, 8, 16, 24 or 32, not '3'"],
      ["icon", { bits: 16, dither: 2 }, -27, "out.ico: --bits 16 is not an icon or cursor depth: 1, 4, 8, 24 or 32"],
      ["icon", { alphaThreshold: 300 }, -13, "out.ico: --alpha-threshold needs a number from 0 to 256, not '300'"],
      ["icon", { alphaThreshold: -1 }, -13, "out.ico: --alpha-threshold needs a number from 0 to 256, not '-1'"],
      ["icon", { dither: 2 }, -13, "out.ico: --dither needs a number from 0 to 1"],
      ["icon", { format: "cur", hotspot: [70000, 0] }, -13, `out.ico: --hotspot 70000,0 ${outside}`],
      ["icon", { format: "cur", hotspot: [-2, 0] }, -13, `out.ico: --hotspot -2,0 ${outside}`],
      ["convert", { bits: 3 }, -27, "p.bmp: --bits needs a depth of 1, 4, 8, 16, 24 or 32, not '3'"],
      ["convert", { format: "png", bits: 8 }, -13, "p.png: PNG is written at its own depth"],
      ["convert", { format: "os2-core", bits: 16 }, -27, "p.bmp: unsupported bit depth (ERR_BAD_BPP -27)"],
      ["convert", { bits: 32, dither: 3 }, -13, "p.bmp: --dither needs a number from 0 to 1"],
    ];
    for (const [call, options, code, message] of cases) {
      const refusal = await run(call, options).then(() => null, (e) => e);
      const label = `${call} ${JSON.stringify(options)}`;
      assert.ok(refusal instanceof BmpfError, `${label}: refused`);
      assert.equal(refusal.message, message, label);
      assert.equal(refusal.code, code, label);
    }
    // The options in range are taken: a cursor with its hot spot, a dithered palette bitmap.
    const cur = await run("icon", { format: "cur", bits: 8, dither: 0.5, hotspot: [1, 0] });
    assert.deepEqual((await describe(cur)).map((p) => [p.format, p.bits_per_pixel, p.hotspot_x, p.hotspot_y]),
      [["CUR", 8, 1, 0]]);
    assert.equal((await describe(await run("convert", { bits: 4, dither: 0.3 })))[0].bits_per_pixel, 4);
  });

  test("refuses what bmpf refuses, in its words and with its codes", async () => {
    const cases = [
      { file: new TextEncoder().encode("plain text"), options: {}, code: -9,
        message: "notes.txt: not a bitmap, icon or cursor file (ERR_FORMAT -9)" },
      { file: bitmap24([[[0, 0, 0], [0, 0, 0]], [[0, 0, 0], [0, 0, 0]]]), options: { maxPixels: 3 },
        message: /^notes\.txt: the page is 2 x 2 pixels, more than .* \(3\) allows$/ },
      { file: bitmap24([[[0, 0, 0]]]).slice(0, 40), options: {}, message: /^notes\.txt: / },
    ];
    for (const { file, options, code, message } of cases) {
      const refusal = await load(file, { name: "notes.txt", ...options }).then(() => null, (e) => e);
      assert.ok(refusal instanceof BmpfError, `${message}: refused`);
      if (typeof message === "string") assert.equal(refusal.message, message);
      else assert.match(refusal.message, message);
      if (code !== undefined) assert.equal(refusal.code, code);
      assert.ok(refusal.code < 0);
    }
    await assert.rejects(describe(new Uint8Array(0), { name: "empty.bmp" }), (e) => e instanceof BmpfError && /^empty\.bmp: /.test(e.message));
  });
});
