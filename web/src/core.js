// The WebAssembly module behind a small interface: describe(bytes) gives the facts of every page
// (those of `bmpf info --json`), load(bytes, page) one page as RGBA. A failure is an object
// { error, code } with the sentence bmpf prints and the filter's code. Files go through the
// module's in-memory file system and are removed after each call.
import { decodePngBgra } from "./png.js";

export const DEFAULT_MAX_PIXELS = 2 ** 27;  // as bmpf: pages of more pixels are refused

export async function openCore(createBmpfCore) {
  const m = await createBmpfCore({ decodePng: decodePngBgra, print: () => {}, printErr: () => {} });
  let serial = 0;
  m.FS.mkdir("/in");

  const cString = (s) => {
    const size = m.lengthBytesUTF8(s) + 1;
    const p = m._malloc(size);
    m.stringToUTF8(s, p, size);
    return p;
  };
  // Runs call(path, name) with the bytes as a file and name as a C string, then cleans up.
  const withFile = (bytes, name, call) => {
    const path = `/in/${++serial}`;
    m.FS.writeFile(path, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
    const pathPtr = cString(path);
    const namePtr = cString(name);
    try {
      return call(pathPtr, namePtr);
    } finally {
      m._free(namePtr);
      m._free(pathPtr);
      m.FS.unlink(path);
    }
  };

  return {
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
