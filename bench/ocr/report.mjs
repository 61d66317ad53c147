// Prints the comparison table of bench/ocr/run from its measurements:
//   node report.mjs --ours SETTING=FILE [--ours SETTING=FILE ...] [--job SETTING=FILE ...] --peers FILE
//                   --peer-default THREADS [--load TEXT]
// Each --ours file is the JSON output of ocr_bench (google-benchmark) run with
// SETTING: its intra-op thread count, optionally followed by "+arena" when the
// sessions' memory arena was on, "+heap" when glibc kept freed memory (tunables), "+policy" with the program's
// heap policy. --job files are ocr_job_bench's (run_local_ocr_job); FILE may name several files, comma-separated
// (rounds of one setting), whose medians are merged. --peers is the output of peers/run.mjs,
// whose "default" thread setting stands for --peer-default threads; ours are
// compared with the peers at the same thread count.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: {
    ours: { type: "string", multiple: true },
    job: { type: "string", multiple: true },
    peers: { type: "string" },
    "peer-default": { type: "string" },
    load: { type: "string" },
  },
});

const peerData = JSON.parse(readFileSync(args.peers, "utf-8"));
const peerNames = [...new Set(peerData.results.map((r) => r.peer))];
const peerThreads = (t) => (t === "default" ? args["peer-default"] : t);

// Median aggregate of each benchmark (the run itself for one repetition), keyed "pipeline/<scene>" or
// "inference/<scene>".
// Several files (comma-separated: rounds of one setting, interleaved with the
// other settings) give the median of their medians, counter by counter.
function readOurs(files) {
  const runs = new Map();
  for (const file of files.split(",")) {
    // google-benchmark writes NaN and inf bare (the spread of a constant counter).
    const text = readFileSync(file, "utf-8").replace(/:\s*-?(?:nan|NaN|inf|Infinity)\b/g, ": null");
    for (const b of JSON.parse(text).benchmarks) {
      // A benchmark of one repetition has no aggregates: its run stands for them.
      if (b.aggregate_name !== "median" && !(b.run_type === "iteration" && b.repetitions === 1)) continue;
      const [kind, scene] = b.run_name.split("/");
      const key = `${kind}/${scene}`;
      if (!runs.has(key)) runs.set(key, []);
      runs.get(key).push(b);
    }
  }
  const middle = (values) => {
    const v = values.filter(Number.isFinite).sort((a, b) => a - b);
    if (!v.length) return NaN;
    return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  };
  const out = new Map();
  for (const [key, list] of runs) {
    const merged = { ...list[0] };
    for (const [name, value] of Object.entries(list[0])) {
      if (typeof value === "number") merged[name] = middle(list.map((b) => b[name]));
    }
    out.set(key, merged);
  }
  return out;
}

const f = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : "-");
const rows = [];
const header = [
  "image",
  "ours setting",
  "ours ms",
  "prep+crop",
  "det",
  "cls",
  "rec",
  "infer ms",
  "ours/inf",
  "ours CER",
  "CER sp.",
  "WER",
  ...peerNames.flatMap((p) => [`${p} ms`, "CER", "CER sp.", "WER"]),
  "vs fastest",
];
for (const entry of args.ours ?? []) {
  const eq = entry.indexOf("=");
  const setting = entry.slice(0, eq);
  const threads = setting.split("+")[0];
  const ours = readOurs(entry.slice(eq + 1));
  for (const [key, p] of ours) {
    if (!key.startsWith("pipeline/")) continue;
    const scene = key.slice("pipeline/".length);
    const inf = ours.get(`inference/${scene}`);
    const total = p.total_ms;
    const peerCells = [];
    let fastest = Number.POSITIVE_INFINITY;
    for (const name of peerNames) {
      const r = peerData.results.find((x) => x.peer === name && x.scene === scene && peerThreads(x.threads) === threads);
      if (r) fastest = Math.min(fastest, r.median_ms);
      peerCells.push(r ? f(r.median_ms) : "-", r ? f(r.cer, 3) : "-", r ? f(r.cer_spaced, 3) : "-", r ? f(r.wer, 2) : "-");
    }
    rows.push([
      scene,
      setting,
      f(total),
      f(p.prepare_ms + p.crop_ms),
      `${f(p.det_pre_ms + p.det_inf_ms + p.det_post_ms)} (inf ${f(p.det_inf_ms)})`,
      `${f(p.cls_pre_ms + p.cls_inf_ms + p.cls_post_ms)} (inf ${f(p.cls_inf_ms)})`,
      `${f(p.rec_pre_ms + p.rec_inf_ms + p.rec_post_ms)} (inf ${f(p.rec_inf_ms)})`,
      inf ? f(inf.real_time) : "-",
      inf ? f(total / inf.real_time, 3) : "-",
      f(p.cer, 3),
      f(p.cer_spaced, 3),
      f(p.wer, 2),
      ...peerCells,
      Number.isFinite(fastest) ? `${f(fastest / total, 2)}x` : "-",
    ]);
  }
}

function printTable(head, body) {
  const widths = head.map((h, i) => Math.max(h.length, ...body.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ")} |`;
  console.log(line(head));
  console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
  for (const r of body) console.log(line(r));
  console.log("");
}
printTable(header, rows);
console.log("Medians in ms. ours = run_ocr total; det/cls/rec = stage pre+inference+post; infer ms = the same");
console.log("model inputs through run_onnx_inference alone; vs fastest = fastest peer's time / ours at equal threads.");
console.log("CER = character error rate with every space removed; CER sp. = the same with each white-space run kept as");
console.log("one space; WER = word error rate.");
console.log(
  `setting = ONNX Runtime intra-op threads of every session, the same for ours and the peers (peers' "default" =` +
    ` ${args["peer-default"]}). Ours: graph level 'layout', no memory arena as the program runs it (tensors from the model memory pool), "+arena" with the arena, "+heap" without it and with glibc keeping freed memory (the engine's own buffers);` +
    " the peers: onnxruntime-node defaults (level 'all', arena on).",
);
console.log(`onnxruntime-node ${peerData.onnxruntime_node}, node ${peerData.node}, ${peerData.runs} runs per peer and scene.`);
console.log(
  "PNG decode (inside the @gutenye/ocr-node time only): " +
    Object.entries(peerData.png_decode_ms)
      .map(([k, v]) => `${k} ${f(v)} ms`)
      .join(", "),
);
if (args.load) console.log(`load: ${args.load}`);

// First runs on a new image size and repeated runs: the engine's pipeline on a
// worker thread (ocr_bench "new_size") and the program's job (ocr_job_bench),
// each beside the same run with the sessions' memory arena on.
const sized = [];
const collect = (what, entries, kind, arenaSetting) => {
  const files = new Map((entries ?? []).map((e) => [e.slice(0, e.indexOf("=")), readOurs(e.slice(e.indexOf("=") + 1))]));
  const arena = files.get(arenaSetting);
  for (const [setting, data] of files) {
    for (const [key, b] of data) {
      if (!key.startsWith(`${kind}/`)) continue;
      const a = arena?.get(key);
      sized.push([
        what,
        key.slice(kind.length + 1),
        setting,
        f(b.first_ms),
        f(b.repeat_ms),
        f(b.first_ms / b.repeat_ms, 2),
        a ? f(b.first_ms / a.first_ms, 2) : "-",
        a ? f(b.repeat_ms / a.repeat_ms, 2) : "-",
        `${f(b.first_cpu_ms)} / ${f(b.repeat_cpu_ms)}`,
        f(b.first_cpu_ms / b.repeat_cpu_ms, 2),
        a ? `${f(b.first_cpu_ms / a.first_cpu_ms, 2)} / ${f(b.repeat_cpu_ms / a.repeat_cpu_ms, 2)}` : "-",
        `${f(b.first_faults, 0)} / ${f(b.repeat_faults, 0)}`,
        f(b.max_rss_mb, 0),
        f(b.cer, 3),
      ]);
    }
  }
};
collect("run_ocr on a worker thread", args.ours, "new_size", "1+arena");
collect("run_local_ocr_job", args.job, "job_new_size", "arena");
if (sized.length) {
  console.log("First run on an image size not seen before, and the same image again (medians, ms; wall time, then the");
  console.log("CPU time of the thread that ran it, user + system, which a loaded machine disturbs far less):");
  printTable(
    [
      "what",
      "image",
      "setting",
      "first",
      "repeat",
      "first/repeat",
      "first vs arena",
      "repeat vs arena",
      "CPU first / repeat",
      "CPU first/repeat",
      "CPU vs arena (first / repeat)",
      "page faults first / repeat",
      "peak RSS MB",
      "CER",
    ],
    sized,
  );
}

const dense = [];
for (const entry of args.ours ?? []) {
  const setting = entry.slice(0, entry.indexOf("="));
  const ours = readOurs(entry.slice(entry.indexOf("=") + 1));
  for (const mode of ["cls_on", "cls_off"]) {
    const b = ours.get(`dense/${mode}`);
    if (b) dense.push([setting, mode.replace("_", " "), f(b.lines, 0), f(b.cer, 4), f(b.total_ms), f(b.cls_ms)]);
  }
}
if (dense.length) {
  console.log("Dense A4 page, 61 lines of 14 px text about 870 px long (medians):");
  printTable(["setting", "classifier", "lines read", "CER", "total ms", "cls ms"], dense);
}
// The snip strips at one thread: the capture road beside the same strip read
// framed alone (the sizing without the spaces and the lone-glyph rule), as the
// engine is configured and at its own scale, and beside the peers.
// Each kind of strip (the start of its name): the word error rates of its
// strips the capture roads' way, framed alone and by each peer, for the means.
const snips = [];
const kinds = new Map();
const peerAtOne = (name, scene) =>
  peerData.results.find((x) => x.peer === name && x.scene === scene && peerThreads(x.threads) === "1");
for (const entry of args.ours ?? []) {
  const setting = entry.slice(0, entry.indexOf("="));
  const ours = readOurs(entry.slice(entry.indexOf("=") + 1));
  for (const key of ours.keys()) {
    if (!key.startsWith("snip_capture/")) continue;
    const scene = key.slice("snip_capture/".length);
    const cells = [];
    for (const road of ["capture", "frame", "native", "configured"]) {
      const b = ours.get(`snip_${road}/${scene}`);
      cells.push(b ? `${f(b.wer, 2)} / ${f(b.cer_spaced, 3)} / ${f(b.cer, 3)}` : "-", b ? f(b.cpu_ms) : "-");
    }
    for (const name of peerNames) {
      const r = peerAtOne(name, scene);
      cells.push(r ? `${f(r.wer, 2)} / ${f(r.cer_spaced, 3)} / ${f(r.cer, 3)}` : "-", r ? f(r.median_ms) : "-");
    }
    snips.push([scene, setting, ...cells]);
    const kind = `${scene.slice(0, scene.indexOf("_"))}, ${setting}`;
    if (!kinds.has(kind)) kinds.set(kind, []);
    kinds.get(kind).push([ours.get(`snip_capture/${scene}`)?.wer, ours.get(`snip_frame/${scene}`)?.wer,
      ...peerNames.map((name) => peerAtOne(name, scene)?.wer)]);
  }
}
if (snips.length) {
  console.log("Snip strips, one thread (medians): WER / CER with spaces / CER without spaces, and ms (ours: CPU time of");
  console.log("the run's thread; peers: wall time). capture = the capture roads' run (kCaptureRoad: framed in its own");
  console.log("background at its own scale, spaces placed from the characters' positions, lone glyphs kept); frame =");
  console.log("the framing alone; native = the strip alone at its own scale; configured = the shorter side raised to");
  console.log("det.limit_side_len, as the engine is configured:");
  printTable(
    [
      "strip",
      "setting",
      "capture rates",
      "ms",
      "frame rates",
      "ms",
      "native rates",
      "ms",
      "configured rates",
      "ms",
      ...peerNames.flatMap((p) => [`${p} rates`, "ms"]),
    ],
    snips,
  );
  const mean = (rows, k) => (rows.some((r) => r[k] === undefined) ? "-" : f(rows.reduce((a, r) => a + r[k], 0) / rows.length, 3));
  console.log("Snip strips by kind, one thread: the mean word error rate of the kind's strips:");
  printTable(
    ["kind, setting", "strips", "capture", "frame", ...peerNames],
    [...kinds].map(([kind, rows]) => [kind, String(rows.length), ...rows[0].map((_, k) => mean(rows, k))]),
  );
}
// The work areas read whole, the three ways, at one thread.
const areas = [];
for (const entry of args.ours ?? []) {
  const setting = entry.slice(0, entry.indexOf("="));
  const ours = readOurs(entry.slice(entry.indexOf("=") + 1));
  for (const road of ["configured", "frame", "capture"]) {
    for (const [key, b] of ours) {
      if (!key.startsWith(`work_area_${road}/`)) continue;
      const right = Math.round(b.words * (1 - b.wer));
      areas.push([key.slice(key.indexOf("/") + 1), setting, road, `${right} of ${f(b.words, 0)}`, f(b.wer, 4),
        f(b.cer, 4), f(b.lines, 0), f(b.cpu_ms), f(b.total_ms)]);
    }
  }
}
for (const name of peerNames) {
  for (const r of peerData.results) {
    if (r.peer !== name || peerThreads(r.threads) !== "1" || !r.scene.startsWith("dense_screen")) continue;
    areas.push([r.scene, `${name}, 1`, "peer", "-", f(r.wer, 4), f(r.cer, 4), "-", "-", f(r.median_ms)]);
  }
}
if (areas.length) {
  console.log("Work areas of dense text read whole (medians; words read right ~ words x (1 - WER)):");
  printTable(["scene", "setting", "road", "words right", "WER", "CER", "lines", "cpu ms", "total ms"], areas);
}
// The recognition stage's inputs at one thread: ours (from the inference
// rows, the very tensors the run made) beside each peer's one read.
const recRows = [];
for (const entry of args.ours ?? []) {
  const setting = entry.slice(0, entry.indexOf("="));
  if (setting !== "1") continue;
  for (const [key, b] of readOurs(entry.slice(entry.indexOf("=") + 1))) {
    if (!key.startsWith("inference/") || !Number.isFinite(b.rec_crops)) continue;
    const scene = key.slice(key.indexOf("/") + 1);
    recRows.push([scene, "ours", f(b.rec_crops, 0), f(b.rec_batches, 0), f(b.rec_columns, 0),
      f(b.rec_columns / Math.max(b.rec_crops, 1), 0)]);
    for (const name of peerNames) {
      const r = peerData.results.find((x) => x.peer === name && peerThreads(x.threads) === "1" && x.scene === scene);
      if (r && Number.isFinite(r.rec_crops)) {
        recRows.push([scene, name, f(r.rec_crops, 0), f(r.rec_batches, 0), f(r.rec_columns, 0),
          f(r.rec_columns / Math.max(r.rec_crops, 1), 0)]);
      }
    }
  }
}
if (recRows.length) {
  console.log("Recognition inputs of one read at one thread (columns: batch x width, summed):");
  printTable(["scene", "reader", "crops", "batches", "columns", "columns a crop"], recRows);
}
console.log(
  'Settings of these rows: "1+policy" / "policy" = the program\'s configuration (arena off, heap policy set at start);' +
    ' "1+arena" / "arena" = the same with the sessions\' memory arena on; "1" / "plain" = arena off, no heap policy.',
);
