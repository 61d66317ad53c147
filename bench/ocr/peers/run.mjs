// Times the npm OCR packages @gutenye/ocr-node and paddleocr on the scenes
// that build/bench/ocr/ocr_bench wrote (PNG files plus scenes.json with the
// rendered lines), and computes each package's character error rate.
//
//   node run.mjs --scenes DIR --models DIR [--runs N] [--threads default,1] [--out FILE]
//
// Both packages get the PP-OCRv4 files of --models (the engine's own models)
// and run detection and recognition; paddleocr takes the direction
// classifier too with PEERS_PADDLE_CLS=1. PEERS_ONLY=NAME runs one package.
// Every package and
// thread setting runs each scene once unmeasured, then --runs times; the
// median time goes into the JSON report (stdout, or --out).
import { readFile, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { parseArgs } from "node:util";

import Ocr from "@gutenye/ocr-node";
import * as ort from "onnxruntime-node";
import { PaddleOcrService } from "paddleocr";
import sharp from "sharp";

const { values: args } = parseArgs({
  options: {
    scenes: { type: "string" },
    models: { type: "string" },
    runs: { type: "string", default: "5" },
    threads: { type: "string", default: "default,1" },
    out: { type: "string" },
  },
});
if (!args.scenes || !args.models) {
  console.error("usage: node run.mjs --scenes DIR --models DIR [--runs N] [--threads default,1] [--out FILE]");
  process.exit(2);
}
const runs = Math.max(1, Number.parseInt(args.runs, 10) || 5);
const files = {
  det: path.join(args.models, "ch_PP-OCRv4_det_infer.onnx"),
  cls: path.join(args.models, "ch_ppocr_mobile_v2.0_cls_infer.onnx"),
  rec: path.join(args.models, "ch_PP-OCRv4_rec_infer.onnx"),
  dict: path.join(args.models, "ppocr_keys_v1.txt"),
};

// Character error rate: edit distance over the reference's code points, all
// white space removed from both sides (the same rule as ocr_bench).
function charErrorRate(reference, hypothesis) {
  const a = [...reference.replace(/\s/g, "")];
  const b = [...hypothesis.replace(/\s/g, "")];
  if (a.length === 0) return b.length === 0 ? 0 : 1;
  return editDistance(a, b) / a.length;
}

// The same texts with the spaces scored: white-space runs as one space, none
// at the ends; the character error rate over them and the word error rate
// (the same rule as ocr_bench's cer_spaced and wer).
const words = (text) => text.split(/\s+/).filter((w) => w.length > 0);
function editDistance(a, b) {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    for (let j = 1; j <= b.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[b.length];
}
function spacedRates(reference, hypothesis) {
  const want = words(reference), got = words(hypothesis);
  const a = [...want.join(" ")], b = [...got.join(" ")];
  return {
    cer_spaced: a.length ? editDistance(a, b) / a.length : b.length ? 1 : 0,
    wer: want.length ? editDistance(want, got) / want.length : got.length ? 1 : 0,
  };
}

const median = (xs) => {
  const s = [...xs].sort((x, y) => x - y);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// onnxruntime-node session options for one thread setting; "default" leaves
// the runtime's own choice (intra-op threads = physical cores).
function sessionOptions(threads) {
  if (threads === "default") return {};
  const n = Number.parseInt(threads, 10);
  return { intraOpNumThreads: n, interOpNumThreads: 1, executionMode: "sequential" };
}

// The recognition stage's inputs, as the runtime sees them: every run of a
// session opened on the recognition model (by its path, or a buffer of its
// size) adds its input's batch and width to the scene being read.
const recBytes = (await readFile(files.rec)).byteLength;
let recInputs = null;
const realCreate = ort.InferenceSession.create.bind(ort.InferenceSession);
const watchRec = (session, model) => {
  const isRec = model === files.rec || (model?.byteLength ?? -1) === recBytes;
  if (!isRec) return session;
  const run = session.run.bind(session);
  session.run = (feeds, ...rest) => {
    const [input] = Object.values(feeds);
    if (recInputs && input?.dims?.length === 4) recInputs.push([input.dims[0], input.dims[3]]);
    return run(feeds, ...rest);
  };
  return session;
};
try {
  ort.InferenceSession.create = async (model, ...rest) => watchRec(await realCreate(model, ...rest), model);
} catch {
  // a frozen runtime: the report shows no recognition inputs
}

const toArrayBuffer = (buf) => buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);

// Each peer: make(threads) -> { run(scene) -> text }.
const peersAll = {
  "@gutenye/ocr-node": {
    input: "PNG file (decoded by the package with sharp, inside the timing)",
    cls: false,
    async make(threads) {
      const ocr = await Ocr.create({
        models: { detectionPath: files.det, recognitionPath: files.rec, dictionaryPath: files.dict },
        onnxOptions: sessionOptions(threads),
      });
      return {
        async run(scene) {
          const lines = await ocr.detect(scene.path);
          return lines.map((l) => l.text).join("\n");
        },
      };
    },
  },
  paddleocr: {
    input: "decoded RGB pixels",
    cls: Boolean(process.env.PEERS_PADDLE_CLS),
    async make(threads) {
      const options = sessionOptions(threads);
      // paddleocr opens its sessions with ort.InferenceSession.create(buffer):
      // hand it an ort whose create adds the thread setting.
      const ortWithThreads = {
        ...ort,
        InferenceSession: {
          create: async (model, opts) => watchRec(await realCreate(model, { ...options, ...(opts ?? {}) }), model),
        },
      };
      const [det, rec, cls, dict] = await Promise.all([
        readFile(files.det),
        readFile(files.rec),
        readFile(files.cls),
        readFile(files.dict, "utf-8"),
      ]);
      const norm = { mean: [127.5, 127.5, 127.5], stdDeviation: [1 / 127.5, 1 / 127.5, 1 / 127.5] };
      // The settings the engine runs PP-OCRv4 with.
      const service = await PaddleOcrService.createInstance({
        ort: ortWithThreads,
        detection: {
          modelBuffer: toArrayBuffer(det),
          ...norm,
          channelOrder: "rgb",
          maxSideLength: 736,
          limitType: "min",
          maxSideLimit: 4096,
          textPixelThreshold: 0.3,
          boxScoreThreshold: 0.5,
          unclipRatio: 1.6,
          maxCandidates: 1000,
          dilationKernelSize: 2,
          paddingBoxVertical: 0,
          paddingBoxHorizontal: 0,
        },
        recognition: {
          modelBuffer: toArrayBuffer(rec),
          ...norm,
          channelOrder: "bgr",
          imageHeight: 48,
          imageWidth: 320,
          charactersDictionary: [...dict.split(/\r?\n/).filter((l, i, all) => l !== "" || i < all.length - 1), " "],
        },
        // Off unless PEERS_PADDLE_CLS=1: with it, the package's classifier
        // crops (padded with black before normalising) are read as upside
        // down for some page lines, CER 0.24 instead of 0. Without it the
        // package runs its default pipeline, detection and recognition only.
        textlineOrientation: !process.env.PEERS_PADDLE_CLS ? undefined : {
          modelBuffer: toArrayBuffer(cls),
          ...norm,
          channelOrder: "bgr",
          resizeMode: "pad",
          imageHeight: 48,
          imageWidth: 192,
          labels: ["0", "180"],
          threshold: 0.9,
        },
      });
      return {
        async run(scene) {
          const results = await service.recognize(scene.pixels);
          return service.processRecognition(results).text;
        },
      };
    },
  },
};

const peers = Object.fromEntries(
  Object.entries(peersAll).filter(([name]) => !process.env.PEERS_ONLY || name === process.env.PEERS_ONLY),
);
const manifest = JSON.parse(await readFile(path.join(args.scenes, "scenes.json"), "utf-8"));
const scenes = [];
for (const s of manifest.scenes) {
  const file = path.join(args.scenes, s.file);
  const t0 = performance.now();
  const { data, info } = await sharp(file).removeAlpha().raw().toBuffer({ resolveWithObject: true });
  const decodeMs = performance.now() - t0;
  scenes.push({
    name: s.name,
    path: file,
    lines: s.lines,
    pixels: { width: info.width, height: info.height, data: new Uint8Array(data.buffer, data.byteOffset, data.length) },
    decodeMs,
  });
}

const report = {
  node: process.version,
  onnxruntime_node: JSON.parse(await readFile(new URL("./node_modules/onnxruntime-node/package.json", import.meta.url))).version,
  cpus: os.availableParallelism(),
  runs,
  png_decode_ms: Object.fromEntries(scenes.map((s) => [s.name, s.decodeMs])),
  results: [],
};
for (const threads of args.threads.split(",")) {
  for (const [name, peer] of Object.entries(peers)) {
    const engine = await peer.make(threads);
    for (const scene of scenes) {
      const want = scene.lines.join("\n");
      recInputs = [];
      let text = await engine.run(scene); // warm-up: first runs of each shape are slower
      const rec = recInputs;
      recInputs = null;
      const times = [];
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        text = await engine.run(scene);
        times.push(performance.now() - t0);
      }
      const entry = {
        peer: name,
        threads,
        scene: scene.name,
        input: peer.input,
        direction_classifier: peer.cls,
        median_ms: median(times),
        // The recognition runs of one read: crops, batches, and the columns
        // the model ran over (batch x width, summed).
        rec_crops: rec.reduce((n, [b]) => n + b, 0),
        rec_batches: rec.length,
        rec_columns: rec.reduce((n, [b, w]) => n + b * w, 0),
        rec_widths: rec.map(([, w]) => w),
        times_ms: times,
        cer: charErrorRate(want, text),
        ...spacedRates(want, text),
        text,
      };
      report.results.push(entry);
      console.error(`${name} threads=${threads} ${scene.name}: ${entry.median_ms.toFixed(1)} ms, CER ${entry.cer.toFixed(4)}`);
    }
  }
}
const json = `${JSON.stringify(report, null, 2)}\n`;
if (args.out) await writeFile(args.out, json);
else process.stdout.write(json);
