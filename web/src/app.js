// The page: files dropped or picked become cards, decoded one at a time in a worker that is
// replaced when a file takes too long, so that no file can hang the page.
/* global BMPF_WORKER_SOURCE */

const TIME_LIMIT_MS = 20000;

const $ = (selector) => document.querySelector(selector);
const cards = $("#cards");
const status = $("#status");

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "class") e.className = v;
    else if (k in e && typeof v !== "string") e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) if (c != null) e.append(c);
  return e;
}

// One worker, a queue of jobs, and a watchdog over the job in hand.
class Decoder {
  constructor() {
    this.url = URL.createObjectURL(new Blob([BMPF_WORKER_SOURCE], { type: "text/javascript" }));
    this.queue = [];
    this.current = null;
    this.serial = 0;
    this.timeLimitMs = TIME_LIMIT_MS;
    this.start();
  }
  start() {
    this.worker = new Worker(this.url);
    this.worker.onmessage = ({ data }) => {
      if (!this.current || data.id !== this.current.id) return;
      clearTimeout(this.current.timer);
      const { resolve } = this.current;
      this.current = null;
      resolve(data);
      this.next();
    };
  }
  decode(name, bytes, maxPixels) {
    return this.run({ kind: "decode", name, bytes, maxPixels }, [bytes.buffer]);
  }
  // inputs: [{ name, bytes }]; options as the module's makeIcon takes them.
  makeIcon(name, inputs, options) {
    return this.run({ kind: "make", name, inputs, options }, inputs.map((i) => i.bytes.buffer));
  }
  editPage(name, bytes, options) {
    const image = options.image ? [options.image.buffer] : [];
    return this.run({ kind: "edit", name, bytes, options: { ...options, name } }, [bytes.buffer, ...image]);
  }
  convert(name, bytes, options) {
    return this.run({ kind: "convert", name, bytes, options: { ...options, name } }, [bytes.buffer]);
  }
  run(message, transfer) {
    return new Promise((resolve) => {
      this.queue.push({ id: ++this.serial, message, transfer, name: message.name, resolve });
      if (!this.current) this.next();
    });
  }
  next() {
    const job = this.queue.shift();
    if (!job) return;
    this.current = job;
    job.timer = setTimeout(() => {
      // Stopped: a fresh worker takes the rest of the queue.
      this.worker.terminate();
      this.current = null;
      this.start();
      job.resolve({ error: `${job.name}: took longer than ${this.timeLimitMs / 1000} s, and was stopped`, code: 0 });
      this.next();
    }, this.timeLimitMs);
    this.worker.postMessage({ id: job.id, ...job.message }, job.transfer);
  }
}

const decoder = new Decoder();

function formOf(facts) {
  if (facts.compression === "png") return "PNG";
  return "bitmap";
}

function factsList(facts, page) {
  const rows = [
    ["Size", `${facts.width} × ${facts.height}`],
    ["Depth", `${facts.bits_per_pixel} bits`],
    ["Form", formOf(facts)],
    ["Compression", facts.compression],
    ["Format", facts.format],
    ["Bytes", String(facts.bytes)],
  ];
  if (facts.hotspot_x !== undefined) rows.push(["Hot spot", `${facts.hotspot_x}, ${facts.hotspot_y}`]);
  if (page.ms !== undefined) rows.push(["Decoded in", `${page.ms.toFixed(1)} ms`]);
  const dl = element("dl", { class: "facts" });
  for (const [k, v] of rows) dl.append(element("dt", {}, k), element("dd", {}, v));
  return dl;
}

function magnification(width, height) {
  const side = Math.max(width, height);
  return Math.max(1, Math.min(16, Math.floor(160 / side)));
}

// A page's picture as a PNG file to download, as bmpf convert writes it: 8-bit RGB or RGBA, a
// palette page as a palette PNG. save(page) makes it (the bytes, or { error }).
function pngLink(name, index, count, save) {
  const stem = name.replace(/\.[^.]*$/, "") || name;
  const file = count > 1 ? `${stem}-${index + 1}.png` : `${stem}.png`;
  const button = element("button", { type: "button", class: "save", "aria-label": `Save ${name}${count > 1 ? ` page ${index + 1}` : ""} as PNG` }, "Save as PNG");
  button.addEventListener("click", async () => {
    const box = button.closest(".page");
    box.querySelector(":scope > .save-error")?.remove();
    const made = await save(index + 1);
    if (made.error) {
      box.append(element("p", { class: "error save-error", role: "alert" }, made.error));
      return;
    }
    const url = URL.createObjectURL(new Blob([made.bytes], { type: "image/png" }));
    const a = element("a", { href: url, download: file });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  });
  return button;
}

// edits: for a page of an icon or cursor, what its buttons do ({ remove, replace, hotspot }).
function pageView(name, index, page, edits, convertTo, save) {
  const facts = page.facts;
  const count = facts.pages ?? 1;
  const label = facts.pages ? `page ${index + 1} of ${facts.pages}` : "image";
  const box = element("section", { class: "page", "aria-label": `${name}, ${label}` });
  if (page.error) {
    box.append(element("p", { class: "error", role: "alert" }, page.error));
  } else {
    const image = new ImageData(page.pixels, page.width, page.height);
    const real = element("canvas", { width: page.width, height: page.height, role: "img",
      "aria-label": `${name}, ${label}, ${page.width} by ${page.height} pixels, real size`,
      "data-page": String(index + 1), class: "real" });
    real.getContext("2d").putImageData(image, 0, 0);
    const views = element("div", { class: "views" },
      element("figure", { class: "view" }, real, element("figcaption", {}, "real size")));
    const scale = magnification(page.width, page.height);
    const hot = facts.hotspot_x !== undefined;
    if (scale > 1) {
      const big = element("canvas", { width: page.width, height: page.height, role: "img",
        "aria-label": `${name}, ${label}, magnified ${scale} times` + (hot ? `, hot spot at ${facts.hotspot_x}, ${facts.hotspot_y}` : "") });
      big.style.width = `${page.width * scale}px`;
      big.style.height = `${page.height * scale}px`;
      big.getContext("2d").putImageData(image, 0, 0);
      const frame = element("div", { class: "frame" }, big);
      if (hot && edits) {
        // A click on a cursor's picture moves its hot spot there.
        big.classList.add("pick-hotspot");
        big.title = "Click to move the hot spot here";
        big.addEventListener("click", (e) => {
          const rect = big.getBoundingClientRect();
          edits.hotspot(index, Math.min(page.width - 1, Math.floor((e.clientX - rect.left) / scale)),
            Math.min(page.height - 1, Math.floor((e.clientY - rect.top) / scale)));
        });
      }
      if (hot && facts.hotspot_x < page.width && facts.hotspot_y < page.height) {
        // The cursor's hot spot: the pixel it points with, outlined.
        const mark = element("span", { class: "hotspot", "aria-hidden": "true" });
        Object.assign(mark.style, { left: `${facts.hotspot_x * scale}px`, top: `${facts.hotspot_y * scale}px`,
          width: `${scale}px`, height: `${scale}px` });
        frame.append(mark);
      }
      views.append(element("figure", { class: "view" }, frame, element("figcaption", {}, `× ${scale}`)));
    }
    box.append(views);
  }
  box.append(factsList(facts, page));
  const tools = element("div", { class: "tools" });
  if (!page.error) tools.append(pngLink(name, index, count, save));
  if (!page.error && convertTo) tools.append(convertControls(name, index, count, convertTo));
  if (edits) {
    const which = `${name} page ${index + 1}`;
    const remove = element("button", { type: "button", class: "delete", "aria-label": `Delete ${which}` }, "Delete");
    remove.addEventListener("click", () => edits.remove(index));
    const replace = element("input", { type: "file", class: "replace", "aria-label": `Replace ${which} with a picture` });
    replace.addEventListener("change", () => replace.files[0] && edits.replace(index, replace.files[0]));
    tools.append(remove, element("label", { class: "file-button" }, "Replace… ", replace));
    // Reordering: drag a page onto another's place, or move it one place with the keyboard.
    const earlier = element("button", { type: "button", class: "earlier", "aria-label": `Move ${which} one place earlier` }, "←");
    const later = element("button", { type: "button", class: "later", "aria-label": `Move ${which} one place later` }, "→");
    earlier.disabled = index === 0;
    later.disabled = index === count - 1;
    earlier.addEventListener("click", () => edits.move(index, index - 1));
    later.addEventListener("click", () => edits.move(index, index + 1));
    tools.append(earlier, later);
    if (facts.hotspot_x !== undefined) {
      // The hot spot by keyboard: its two numbers and a button (or a click on the picture).
      const x = element("input", { type: "number", min: "0", max: String(page.width - 1), value: String(facts.hotspot_x),
        class: "hot-x", "aria-label": `Hot spot x of ${which}` });
      const y = element("input", { type: "number", min: "0", max: String(page.height - 1), value: String(facts.hotspot_y),
        class: "hot-y", "aria-label": `Hot spot y of ${which}` });
      const set = element("button", { type: "button", class: "set-hotspot" }, "Set hot spot");
      set.addEventListener("click", () => edits.hotspot(index, Number(x.value), Number(y.value)));
      tools.append(element("span", { class: "hot-tools" }, x, y, set));
    }
    box.draggable = true;
    box.dataset.index = String(index);
    box.addEventListener("dragstart", (e) => {
      e.dataTransfer.setData("application/x-bmpf-page", String(index));
      e.dataTransfer.effectAllowed = "move";
    });
    box.addEventListener("dragover", (e) => {
      if (e.dataTransfer.types.includes("application/x-bmpf-page")) {
        e.preventDefault();
        e.stopPropagation();
        box.classList.add("drop-target");
      }
    });
    box.addEventListener("dragleave", () => box.classList.remove("drop-target"));
    box.addEventListener("drop", (e) => {
      const from = e.dataTransfer.getData("application/x-bmpf-page");
      box.classList.remove("drop-target");
      if (from === "") return;
      e.preventDefault();
      e.stopPropagation();
      if (Number(from) !== index) edits.move(Number(from), index);
    });
  }
  box.append(tools);
  return box;
}

function summaryOf(size, answer) {
  const kb = size < 1024 ? `${size} bytes` : `${(size / 1024).toFixed(1)} KiB`;
  if (!answer) return kb;
  if (answer.error) return kb;
  const first = answer.pages[0].facts;
  const kind = first.pages ? `${first.format}, ${first.pages} page${first.pages === 1 ? "" : "s"}` : first.format;
  return `${kind}, ${kb}`;
}

async function addFile(file) {
  const card = element("article", { class: "card", "data-file": file.name });
  const summary = element("span", { class: "summary" });
  const remove = element("button", { type: "button", "aria-label": `Remove ${file.name}` }, "Remove");
  remove.addEventListener("click", () => card.remove());
  card.append(element("header", {}, element("h2", {}, file.name), summary, remove));
  cards.append(card);
  const bytes = new Uint8Array(await file.arrayBuffer());
  return showCard(card, file.name, bytes);
}

// The card's file, decoded and drawn; again after each edit of an icon or cursor.
async function showCard(card, name, bytes) {
  const started = performance.now();
  const summary = card.querySelector(".summary");
  card.classList.add("pending");
  card.setAttribute("aria-busy", "true");
  delete card.dataset.state;
  for (const old of card.querySelectorAll(":scope > .pages, :scope > .error, :scope > .card-tools")) old.remove();
  summary.textContent = summaryOf(bytes.length);
  card.bytes = bytes.slice();  // what an edit starts from (the decode takes bytes away)
  let answer;
  try {
    const maxPixels = Math.max(0, Number($("#max-pixels").value) || 0);
    answer = await decoder.decode(name, bytes, maxPixels);
    summary.textContent = summaryOf(card.bytes.length, answer);
    if (!answer.error) {
      const icon = answer.pages[0].facts.pages != null;
      const edits = icon ? cardEdits(card, name) : null;
      const pages = element("div", { class: "pages" });
      const convertTo = (options) => convertCard(card, name, options);
      const save = (page) => decoder.convert(name, card.bytes.slice(), { format: "png", page,
        maxPixels: Math.max(0, Number($("#max-pixels").value) || 0) });
      answer.pages.forEach((page, i) => pages.append(pageView(name, i, page, edits, convertTo, save)));
      card.append(pages);
      if (icon) card.append(cardTools(card, name, edits));
    }
  } catch (e) {
    // The file could not be read, or its picture not drawn (a browser's own limits).
    card.querySelector(".pages")?.remove();
    answer = { error: `${name}: ${e && e.message ? e.message : e}`, code: 0 };
  }
  card.classList.remove("pending");
  card.removeAttribute("aria-busy");
  card.classList.toggle("failed", Boolean(answer.error));
  if (answer.error) card.append(element("p", { class: "error", role: "alert" }, answer.error));
  card.dataset.ms = (performance.now() - started).toFixed(1);  // read, decoded and drawn
  card.dataset.state = answer.error ? "error" : "done";
  return answer;
}

// The edits of an icon or cursor card: each one is made on the card's bytes in the worker, and
// the card shows the result (or the refusal, over the file as it was).
function cardEdits(card, name) {
  const run = async (options, image) => {
    const maxPixels = Math.max(0, Number($("#max-pixels").value) || 0);
    const answer = await decoder.editPage(name, card.bytes.slice(), { ...options, maxPixels,
      ...(image ? { image: new Uint8Array(await image.arrayBuffer()), imageName: image.name } : {}) });
    card.querySelector(":scope > .edit-error")?.remove();
    if (answer.error) {
      card.append(element("p", { class: "error edit-error", role: "alert" }, answer.error));
      return;
    }
    card.classList.add("edited");
    await showCard(card, name, answer.bytes);
  };
  return {
    remove: (i) => run({ op: "delete", page: i + 1 }),
    replace: (i, file) => run({ op: "replace", page: i + 1 }, file),
    hotspot: (i, x, y) => run({ op: "hotspot", page: i + 1, hotspot: [x, y] }),
    move: (i, j) => run({ op: "move", page: i + 1, to: j + 1 }),
    add: (file) => run({ op: "add", page: -1 }, file),
  };
}

// The dithering typed in a field (0 to 1, as bmpf's --dither); anything else goes on as it is,
// for the module to refuse in the command's words.
const ditherOf = (field) => (field.value.trim() === "" ? NaN : Number(field.value));

// A page converted to a bitmap file: a format, a depth, the dithering for palette depths that
// need quantizing, and the button that makes it.
function convertControls(name, index, count, convertTo) {
  const which = `${name}${count > 1 ? ` page ${index + 1}` : ""}`;
  const format = element("select", { class: "convert-format", "aria-label": `Bitmap format for ${which}` });
  for (const [value, label] of [["bmp", "BMP"], ["bmp-rle", "BMP, RLE"], ["os2", "OS/2"], ["os2-core", "OS/2 core"]])
    format.append(element("option", { value }, label));
  const bits = element("select", { class: "convert-bits", "aria-label": `Bits per pixel for ${which}` });
  for (const [value, label] of [["0", "its depth"], ["1", "1 bit"], ["4", "4 bits"], ["8", "8 bits"], ["16", "16 bits"], ["24", "24 bits"], ["32", "32 bits"]])
    bits.append(element("option", { value }, label));
  const dither = element("input", { type: "number", class: "convert-dither", min: "0", max: "1", step: "0.05", value: "1",
    inputmode: "decimal", title: "Dithering for 1, 4 and 8 bits: 0 (none) to 1 (full)",
    "aria-label": `Dithering for ${which}, 0 to 1` });
  const go = element("button", { type: "button", class: "convert", "aria-label": `Convert ${which} to a bitmap` }, "Convert");
  go.addEventListener("click", () => convertTo({ page: index + 1, format: format.value, bits: Number(bits.value),
    dither: ditherOf(dither) }));
  return element("span", { class: "convert-tools" }, format, bits, element("label", {}, "dither ", dither), go);
}

// The conversion of a card's page: a new card of the bitmap file, with its download.
async function convertCard(card, name, options) {
  const maxPixels = Math.max(0, Number($("#max-pixels").value) || 0);
  const answer = await decoder.convert(name, card.bytes.slice(), { ...options, maxPixels });
  card.querySelector(":scope > .edit-error")?.remove();
  if (answer.error) {
    card.append(element("p", { class: "error edit-error", role: "alert" }, answer.error));
    return;
  }
  const stem = name.replace(/\.[^.]*$/, "") || name;
  const file = new File([answer.bytes], `${stem}-${options.format}${options.bits ? `-${options.bits}` : ""}.bmp`);
  const shown = addFile(file);
  const converted = cards.lastElementChild;
  converted.classList.add("converted");
  await shown;
  converted.append(element("div", { class: "card-tools" },
    element("a", { class: "download", href: URL.createObjectURL(file), download: file.name }, `Download ${file.name}`)));
}

// Under an icon or cursor card: a page to add, and the file as it now is to download.
function cardTools(card, name, edits) {
  const add = element("input", { type: "file", class: "add", "aria-label": `Add a page to ${name} from a picture` });
  add.addEventListener("change", () => add.files[0] && edits.add(add.files[0]));
  const url = URL.createObjectURL(new Blob([card.bytes], { type: "application/octet-stream" }));
  return element("div", { class: "card-tools" }, element("label", { class: "file-button" }, "Add a page… ", add),
    element("a", { class: "download", href: url, download: name }, `Download ${name}`));
}

async function addFiles(files) {
  const list = [...files];
  if (!list.length) return;
  status.textContent = `Decoding ${list.length} file${list.length === 1 ? "" : "s"}…`;
  const answers = await Promise.all(list.map(addFile));
  const failed = answers.filter((a) => a.error || a.pages.some((p) => p.error)).length;
  status.textContent = `Decoded ${list.length - failed} of ${list.length} file${list.length === 1 ? "" : "s"}` +
    (failed ? `; ${failed} could not be read.` : ".");
}

const drop = $("#drop");
const pick = $("#pick");
drop.addEventListener("dragover", (e) => {
  e.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  addFiles(e.dataTransfer.files);
});
drop.addEventListener("keydown", (e) => {
  if (e.target === drop && (e.key === "Enter" || e.key === " ")) {
    e.preventDefault();
    pick.click();
  }
});
pick.addEventListener("change", () => {
  addFiles(pick.files);
  pick.value = "";
});
// Files dropped anywhere else are not opened by the browser in place of the page.
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => e.preventDefault());

function setBackground(value) {
  cards.classList.remove("bg-checker", "bg-light", "bg-dark");
  cards.classList.add(`bg-${value}`);
}
for (const radio of document.querySelectorAll('input[name="background"]'))
  radio.addEventListener("change", () => setBackground(radio.value));
setBackground("checker");
$("#clear").addEventListener("click", () => {
  cards.replaceChildren();
  status.textContent = "Removed every file.";
});

// Making an icon or cursor: the pictures picked, the first one shown for the hot spot.
const maker = {
  files: [],
  preview: null,  // { width, height, scale } of the first picture as drawn
};
const makeInputs = $("#make-inputs");
const makeFormat = $("#make-format");
const makeStatus = $("#make-status");
const sizeBoxes = () => [...document.querySelectorAll("#make-sizes input")];

function updateMaker() {
  const one = maker.files.length <= 1;
  $("#make-sizes").disabled = !one;
  $("#make-hotspot").disabled = makeFormat.value !== "cur";
  const mark = $("#make-mark");
  mark.hidden = !maker.preview || makeFormat.value !== "cur";
  if (maker.preview) {
    const { scale } = maker.preview;
    Object.assign(mark.style, { left: `${Number($("#make-hot-x").value) * scale}px`,
      top: `${Number($("#make-hot-y").value) * scale}px`, width: `${Math.max(scale, 3)}px`, height: `${Math.max(scale, 3)}px` });
  }
}

makeInputs.addEventListener("change", async () => {
  maker.files = [...makeInputs.files];
  maker.preview = null;
  updateMaker();
  if (!maker.files.length) return;
  const first = maker.files[0];
  const answer = await decoder.decode(first.name, new Uint8Array(await first.arrayBuffer()), Number($("#max-pixels").value) || 0);
  const page = answer.pages && answer.pages.find((p) => !p.error);
  if (!page) {
    makeStatus.textContent = answer.error ?? answer.pages?.[0]?.error ?? `${first.name}: no picture`;
    makeStatus.className = "make-error";
    return;
  }
  const canvas = $("#make-preview");
  canvas.width = page.width;
  canvas.height = page.height;
  canvas.getContext("2d").putImageData(new ImageData(page.pixels, page.width, page.height), 0, 0);
  // Magnified to about 192 pixels across, or shrunk to it (a click still names a picture pixel).
  const fit = 192 / Math.max(page.width, page.height);
  const scale = fit >= 1 ? Math.min(16, Math.floor(fit)) : fit;
  canvas.style.width = `${page.width * scale}px`;
  canvas.style.height = `${page.height * scale}px`;
  maker.preview = { width: page.width, height: page.height, scale };
  makeStatus.textContent = `${maker.files.length} picture${maker.files.length === 1 ? "" : "s"} ready.`;
  makeStatus.className = "";
  updateMaker();
});
makeFormat.addEventListener("change", updateMaker);
for (const id of ["#make-hot-x", "#make-hot-y"]) $(id).addEventListener("input", updateMaker);
$("#make-preview").addEventListener("click", (e) => {
  if (!maker.preview || makeFormat.value !== "cur") return;
  const { width, height, scale } = maker.preview;
  const rect = e.currentTarget.getBoundingClientRect();
  $("#make-hot-x").value = String(Math.min(width - 1, Math.max(0, Math.floor((e.clientX - rect.left) / scale))));
  $("#make-hot-y").value = String(Math.min(height - 1, Math.max(0, Math.floor((e.clientY - rect.top) / scale))));
  updateMaker();
});

$("#make-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  if (!maker.files.length) {
    makeStatus.textContent = "Choose one or more pictures first.";
    makeStatus.className = "make-error";
    return;
  }
  const format = makeFormat.value;
  const sizes = maker.files.length === 1 ? sizeBoxes().filter((b) => b.checked).map((b) => Number(b.value)) : [];
  const stem = maker.files[0].name.replace(/\.[^.]*$/, "") || "icon";
  const name = `${stem}.${format === "cur" ? "cur" : "ico"}`;
  const inputs = await Promise.all(maker.files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
  const options = { format, sizes, bits: Number($("#make-bits").value), dither: ditherOf($("#make-dither")),
    alphaThreshold: Number($("#make-alpha").value),
    hotspot: format === "cur" ? [Number($("#make-hot-x").value), Number($("#make-hot-y").value)] : null,
    name, maxPixels: Math.max(0, Number($("#max-pixels").value) || 0) };
  makeStatus.textContent = `Making ${name}…`;
  makeStatus.className = "";
  const made = await decoder.makeIcon(name, inputs, options);
  if (made.error) {
    makeStatus.textContent = made.error;
    makeStatus.className = "make-error";
    return;
  }
  makeStatus.textContent = `Made ${name}: ${made.bytes.length} bytes in ${made.ms.toFixed(0)} ms.`;
  makeStatus.dataset.ms = made.ms.toFixed(1);
  // The result as it is stored: a card of its own (with its pages' bytes, and a link that
  // downloads it), where its pages can be edited further.
  const shown = addFile(new File([made.bytes], name));
  cards.lastElementChild.classList.add("made");
  await shown;
});
updateMaker();

// For scripts that drive the page (the browser tests): the same path as a drop.
window.bmpfAddFiles = addFiles;
window.bmpfDecoder = decoder;
