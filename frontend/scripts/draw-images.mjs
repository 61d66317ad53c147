// Draws the product artwork in public/ (simple generated shapes): the logo
// plates, the monogram variants and the maker's logo. Run with
// `node scripts/draw-images.mjs`; the results are committed.
import { PNG } from "pngjs";
import { writeFileSync } from "node:fs";

const INDIGO = [99, 102, 241];
const BLUE_DEEP = [30, 58, 138];
const VIOLET = [139, 92, 246];
const WHITE = [255, 255, 255];

function canvas(width, height) {
  return { width, height, data: Buffer.alloc(width * height * 4) };
}

function blend(img, x, y, [r, g, b], a) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height || a <= 0) return;
  const i = (y * img.width + x) * 4;
  const da = img.data[i + 3] / 255;
  const oa = a + da * (1 - a);
  const mix = (src, dst) => (oa === 0 ? 0 : Math.round((src * a + dst * da * (1 - a)) / oa));
  img.data[i] = mix(r, img.data[i]);
  img.data[i + 1] = mix(g, img.data[i + 1]);
  img.data[i + 2] = mix(b, img.data[i + 2]);
  img.data[i + 3] = Math.round(oa * 255);
}

// A rounded rectangle filled with a diagonal gradient, quantised into bands so
// the file stays small.
function gradientPlate(img, from, to, radius) {
  const { width: w, height: h } = img;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const cx = Math.min(Math.max(x, radius), w - 1 - radius);
      const cy = Math.min(Math.max(y, radius), h - 1 - radius);
      const d = Math.hypot(x - cx, y - cy);
      const a = Math.min(1, Math.max(0, radius - d + 0.5));
      const t = Math.round(((x / w + y / h) / 2) * 24) / 24;
      const c = from.map((f, k) => Math.round(f + (to[k] - f) * t));
      blend(img, x, y, c, a);
    }
  }
}

// The monogram: a thick ring around a dot, centred at (cx, cy).
function monogram(img, cx, cy, r, color) {
  const thick = r * 0.22;
  for (let y = Math.floor(cy - r - 2); y <= cy + r + 2; y++) {
    for (let x = Math.floor(cx - r - 2); x <= cx + r + 2; x++) {
      const d = Math.hypot(x - cx, y - cy);
      const ring = Math.min(1, Math.max(0, Math.min(r - d, d - (r - thick)) + 0.5));
      const dot = Math.min(1, Math.max(0, r * 0.2 - d + 0.5));
      blend(img, x, y, color, Math.max(ring, dot));
    }
  }
}

// The name in blocky letters on a 5 x 7 grid.
const LETTERS = {
  P: ["1111 ", "1   1", "1   1", "1111 ", "1    ", "1    ", "1    "],
  E: ["11111", "1    ", "1    ", "1111 ", "1    ", "1    ", "11111"],
  L: ["1    ", "1    ", "1    ", "1    ", "1    ", "1    ", "11111"],
  U: ["1   1", "1   1", "1   1", "1   1", "1   1", "1   1", " 111 "],
};
function word(img, text, x0, y0, cell, color) {
  let x = x0;
  for (const ch of text) {
    LETTERS[ch].forEach((row, ry) => {
      [...row].forEach((bit, rx) => {
        if (bit !== "1") return;
        for (let y = 0; y < cell; y++) {
          for (let xx = 0; xx < cell; xx++) blend(img, x + rx * cell + xx, y0 + ry * cell + y, color, 1);
        }
      });
    });
    x += 6 * cell;
  }
}

function save(name, img) {
  const png = new PNG({ width: img.width, height: img.height });
  img.data.copy(png.data);
  writeFileSync(new URL(`../public/${name}`, import.meta.url), PNG.sync.write(png, { deflateLevel: 9 }));
}

function widePlate(w, h, plate) {
  const img = canvas(w, h);
  if (plate) gradientPlate(img, BLUE_DEEP, INDIGO, Math.round(h * 0.12));
  monogram(img, h * 0.5, h * 0.5, h * 0.3, WHITE);
  // The four letters span 23 cells; on a narrow plate they shrink to fit
  // before its right edge.
  const x0 = Math.round(h * 0.95);
  const cell = Math.min(Math.round(h / 14), Math.floor((w - x0 - Math.round(h * 0.15)) / 23));
  word(img, "PELU", x0, Math.round(h / 2 - 3.5 * cell), cell, WHITE);
  return img;
}

function square(size, plate, color) {
  const img = canvas(size, size);
  if (plate) gradientPlate(img, plate[0], plate[1], Math.round(size * 0.18));
  monogram(img, size / 2, size / 2, size * 0.32, color);
  return img;
}

save("Pelu-1.png", widePlate(1835, 807, true));
save("Pelu-2.png", widePlate(572, 194, true));
save("Pelu-3.png", square(2084, [BLUE_DEEP, INDIGO], WHITE));
save("Pelu-4.png", square(2084, null, WHITE));
save("Pelu-5.png", square(2084, [INDIGO, VIOLET], WHITE));
save("Pelu-6.png", widePlate(2381, 807, false));
{
  // The maker's logo: a violet diamond with a white core.
  const size = 1920;
  const img = canvas(size, size);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const d = Math.abs(x - size / 2) + Math.abs(y - size / 2);
      blend(img, x, y, VIOLET, Math.min(1, Math.max(0, size * 0.42 - d + 0.5)));
      blend(img, x, y, WHITE, Math.min(1, Math.max(0, size * 0.14 - d + 0.5)));
    }
  }
  save("morvanta.png", img);
}
