// The table of bench/ocr/roads: the word error rate of every scene read by
// each road, per kind the mean, and the scenes the first road reads worse
// than the best of the others, with what each read.
//   node roads.mjs --scenes LIST.json[,LIST.json] --road NAME=FILE[,FILE] ...
// The word error rate is ocr_bench's: the lines joined by one space, every
// white-space run one space, word-level edit distance over the scene's words.
// A scene's kind is its name up to the first "_".
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: { scenes: { type: "string" }, road: { type: "string", multiple: true } },
});

const words = (lines) => lines.join(" ").split(/\s+/).filter(Boolean);
function editDistance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; ++i) {
    const next = [i];
    for (let j = 1; j <= b.length; ++j) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}
const wer = (want, got) => (want.length ? editDistance(want, got) / want.length : got.length ? 1 : 0);

const scenes = args.scenes.split(",").flatMap((file) => JSON.parse(readFileSync(file, "utf-8")).scenes);
const roads = args.road.map((entry) => {
  const [name, files] = [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)];
  const read = {};
  for (const file of files.split(",")) Object.assign(read, JSON.parse(readFileSync(file, "utf-8")).scenes);
  return { name, read };
});

const f = (v, digits = 3) => (Number.isFinite(v) ? v.toFixed(digits) : "-");
const kinds = new Map();
const worse = [];
const cpu = roads.map(() => []);
for (const scene of scenes) {
  const want = words(scene.lines);
  const rates = roads.map(({ read }) => (read[scene.name] ? wer(want, words(read[scene.name].lines)) : NaN));
  roads.forEach(({ read }, i) => read[scene.name] && cpu[i].push(read[scene.name].cpu_ms));
  const kind = scene.name.split("_")[0];
  if (!kinds.has(kind)) kinds.set(kind, []);
  kinds.get(kind).push(rates);
  const others = rates.slice(1).filter(Number.isFinite);
  if (others.length && rates[0] > Math.min(...others) + 1e-9) {
    worse.push([scene.name, ...rates.map((r) => f(r, 2)),
      ...roads.map(({ read }) => (read[scene.name]?.lines ?? []).join(" | "))]);
  }
}

function printTable(head, body) {
  const widths = head.map((h, i) => Math.max(h.length, ...body.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ")} |`;
  console.log(line(head));
  console.log(line(widths.map((w) => "-".repeat(w))));
  for (const r of body) console.log(line(r));
  console.log();
}

const names = roads.map((r) => r.name);
const mean = (v) => v.reduce((s, x) => s + x, 0) / v.length;
const all = [];
const kindRows = [...kinds].map(([kind, list]) => {
  all.push(...list);
  return [kind, list.length, ...names.map((_, i) => f(mean(list.map((r) => r[i]))))];
});
kindRows.push(["all", all.length, ...names.map((_, i) => f(mean(all.map((r) => r[i]))))]);
console.log("Word error rate per kind (mean over its scenes):\n");
printTable(["kind", "scenes", ...names], kindRows);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
console.log("CPU ms per scene (the thread's, one intra-op thread):\n");
printTable(["", ...names], [["median", ...cpu.map((v) => f(median(v), 1))],
  ["total", ...cpu.map((v) => f(v.reduce((s, x) => s + x, 0), 0))]]);
console.log(`Scenes ${names[0]} reads worse than the best of the others: ${worse.length}\n`);
if (worse.length) printTable(["scene", ...names, ...names.map((n) => `${n} read`)], worse);
