// Prints the comparison table of bench/ocr/run from its measurements:
//   node report.mjs --ours SETTING=FILE [--ours SETTING=FILE ...] --peers FILE --peer-default THREADS [--load TEXT]
// Each --ours file is the JSON output of ocr_bench (google-benchmark) run with
// SETTING: its intra-op thread count, optionally followed by "+arena" when the
// sessions' memory arena was on or "+heap" when glibc kept freed memory. --peers is the output of peers/run.mjs,
// whose "default" thread setting stands for --peer-default threads; ours are
// compared with the peers at the same thread count.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: {
    ours: { type: "string", multiple: true },
    peers: { type: "string" },
    "peer-default": { type: "string" },
    load: { type: "string" },
  },
});

const peerData = JSON.parse(readFileSync(args.peers, "utf-8"));
const peerNames = [...new Set(peerData.results.map((r) => r.peer))];
const peerThreads = (t) => (t === "default" ? args["peer-default"] : t);

// Median aggregate of each benchmark, keyed "pipeline/<scene>" or "inference/<scene>".
function readOurs(file) {
  // google-benchmark writes NaN and inf bare (the spread of a constant counter).
  const text = readFileSync(file, "utf-8").replace(/:\s*-?(?:nan|NaN|inf|Infinity)\b/g, ": null");
  const data = JSON.parse(text);
  const out = new Map();
  for (const b of data.benchmarks) {
    if (b.aggregate_name !== "median") continue;
    const [kind, scene] = b.run_name.split("/");
    out.set(`${kind}/${scene}`, b);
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
  ...peerNames.flatMap((p) => [`${p} ms`, "CER"]),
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
      peerCells.push(r ? f(r.median_ms) : "-", r ? f(r.cer, 3) : "-");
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
      ...peerCells,
      Number.isFinite(fastest) ? `${f(fastest / total, 2)}x` : "-",
    ]);
  }
}

const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ")} |`;
console.log(line(header));
console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
for (const r of rows) console.log(line(r));
console.log("");
console.log("Medians in ms. ours = run_ocr total; det/cls/rec = stage pre+inference+post; infer ms = the same");
console.log("model inputs through run_onnx_inference alone; vs fastest = fastest peer's time / ours at equal threads.");
console.log(
  `setting = ONNX Runtime intra-op threads of every session, the same for ours and the peers (peers' "default" =` +
    ` ${args["peer-default"]}). Ours: graph level 'layout', no memory arena as the program runs it, "+arena" with it, "+heap" without it but with glibc keeping freed memory;` +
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
