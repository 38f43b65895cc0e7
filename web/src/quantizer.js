// The palette quantizer the WebAssembly module calls for a picture of more colours than its
// palette holds (its reducePalette function): libimagequant built as WebAssembly, the same
// quantizer the command links, at the speed and dithering the command gives it. The quantizer's
// module is embedded (the bundler inlines its bytes), so it loads offline and in a worker.
import { ImageQuantizer, initSync } from "libimagequant-wasm/wasm/libimagequant_wasm.js";
import quantizerWasm from "libimagequant-wasm/wasm/libimagequant_wasm_bg.wasm";

let ready = false;

// chooser and picture: { rgba, width, height }; the palette is chosen from chooser and picture
// remapped to it, dithered at dither (0 to 1). { indices, palette: RGBA bytes }.
// Fewer than 2 entries is refused, as the command's quantizer refuses it.
export function reducePalette(chooser, picture, maxColours, dither, speed) {
  if (maxColours < 2) throw new RangeError("the quantizer makes 2 to 256 entries");
  if (!ready) {
    initSync({ module: quantizerWasm });
    ready = true;
  }
  const quantizer = new ImageQuantizer();
  let result = null;
  try {
    quantizer.setMaxColors(maxColours);
    quantizer.setSpeed(speed);
    quantizer.setQuality(0, 100);
    const chooserRgba = new Uint8ClampedArray(chooser.rgba.buffer, chooser.rgba.byteOffset, chooser.rgba.length);
    result = quantizer.quantizeImage(chooserRgba, chooser.width, chooser.height);
    result.setDithering(dither);
    const pictureRgba = picture.rgba === chooser.rgba ? chooserRgba
      : new Uint8ClampedArray(picture.rgba.buffer, picture.rgba.byteOffset, picture.rgba.length);
    const indices = result.getPaletteIndices(pictureRgba, picture.width, picture.height);
    const entries = result.getPalette();
    const palette = new Uint8Array(entries.length * 4);
    entries.forEach((c, i) => palette.set(c, i * 4));
    return { indices, palette };
  } finally {
    if (result) result.free();
    quantizer.free();
  }
}
