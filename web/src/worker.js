// The decoding worker: one file at a time, described and every page loaded through the
// WebAssembly module, the pictures handed back without copies. A module that failed part way
// through a call (a trap, memory exhausted) is replaced before the next file.
import { openCore } from "./core.js";
import { reducePalette } from "./quantizer.js";

/* global createBmpfCore */
let core = null;

async function ensureCore() {
  if (!core) core = await openCore(createBmpfCore, { reducePalette });
  return core;
}

// An icon or cursor made from pictures, as bmpf convert IN... OUT.ico writes it.
async function make(job) {
  const c = await ensureCore();
  const started = performance.now();
  const made = c.makeIcon(job.inputs, job.options);
  const ms = performance.now() - started;
  if (made.error) return { id: job.id, error: made.error, code: made.code, ms };
  return { id: job.id, bytes: made.bytes, ms, transfer: [made.bytes.buffer] };
}

// A page edit of an icon or cursor, as bmpf pages makes it, or a conversion to a bitmap file.
async function edit(job) {
  const c = await ensureCore();
  const edited = job.kind === "convert" ? c.convert(job.bytes, job.options) : c.editPage(job.bytes, job.options);
  if (edited.error) return { id: job.id, error: edited.error, code: edited.code };
  return { id: job.id, bytes: edited.bytes, transfer: [edited.bytes.buffer] };
}

self.onmessage = async ({ data: job }) => {
  const { id, name, bytes, maxPixels } = job;
  try {
    if (job.kind === "make" || job.kind === "edit" || job.kind === "convert") {
      const { transfer = [], ...answer } = await (job.kind === "make" ? make(job) : edit(job));
      self.postMessage(answer, transfer);
      return;
    }
    const c = await ensureCore();
    const started = performance.now();
    const description = c.describe(bytes, name);
    if (description.error) {
      self.postMessage({ id, error: description.error, code: description.code });
      return;
    }
    const pages = [];
    const transfer = [];
    description.pages.forEach((facts, i) => {
      const t = performance.now();
      const loaded = c.load(bytes, { name, page: i + 1, maxPixels });
      const ms = performance.now() - t;
      if (loaded.error) {
        pages.push({ facts, error: loaded.error, code: loaded.code, ms });
      } else {
        pages.push({ facts, width: loaded.width, height: loaded.height, pixels: loaded.data, ms });
        transfer.push(loaded.data.buffer);
      }
    });
    self.postMessage({ id, pages, ms: performance.now() - started }, transfer);
  } catch (e) {
    core = null;
    self.postMessage({ id, error: `${name ?? "the icon"}: the decoder stopped (${e && e.message ? e.message : e})`, code: 0 });
  }
};
