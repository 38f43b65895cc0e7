// The deflate streams the WebAssembly module's PNG writer makes (its deflater functions): pako,
// a port of zlib's deflate that gives zlib's bytes for the same settings, input and flushes, so
// that the page's PNG files are the command's. A stream is opened with zlib's settings, may be
// primed with a dictionary before its input, and is fed and drained as zlib's deflate() is.
import { Deflate } from "pako";

const streams = new Map();
let serial = 0;
const EMPTY = new Uint8Array(0);

function started(stream) {
  if (!stream.engine) {
    stream.engine = new Deflate({ ...stream.settings, ...(stream.dictionary ? { dictionary: stream.dictionary } : {}) });
    if (stream.engine.err) throw new Error(stream.engine.msg || "deflate cannot start");
    stream.engine.onData = (chunk) => stream.made.push(chunk);
  }
  return stream.engine;
}

export const deflater = {
  deflaterOpen(level, windowBits, memLevel, strategy) {
    const handle = ++serial;
    streams.set(handle, { settings: { level, windowBits, memLevel, strategy }, dictionary: null, engine: null,
      made: [], pending: EMPTY, taken: 0, flushed: false });
    return handle;
  },
  deflaterReset(handle) {
    const s = streams.get(handle);
    if (!s) return false;
    Object.assign(s, { dictionary: null, engine: null, made: [], pending: EMPTY, taken: 0, flushed: false });
    return true;
  },
  deflaterPrime(handle, dictionary) {
    const s = streams.get(handle);
    if (!s || s.engine) return false;
    s.dictionary = dictionary;
    return true;
  },
  // Takes input at flush (0 none, 2 sync, 4 finish) and answers the stream, whose pending bytes
  // from `taken` on are what it has made and not yet handed out.
  deflaterPush(handle, input, flush) {
    const s = streams.get(handle);
    if (!s) throw new Error("no such stream");
    if (input.length || (flush !== 0 && !s.flushed)) {
      if (!started(s).push(input, flush)) throw new Error(s.engine.msg || "deflate failed");
      s.flushed = flush !== 0;
      if (s.made.length) {
        const rest = s.pending.subarray(s.taken);
        const joined = new Uint8Array(rest.length + s.made.reduce((n, c) => n + c.length, 0));
        joined.set(rest);
        let at = rest.length;
        for (const c of s.made) {
          joined.set(c, at);
          at += c.length;
        }
        s.pending = joined;
        s.taken = 0;
        s.made = [];
      }
    }
    return s;
  },
  deflaterClose(handle) {
    streams.delete(handle);
  },
};
