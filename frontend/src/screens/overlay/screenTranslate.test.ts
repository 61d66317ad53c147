import {
  contrastTextColor,
  isTranslatableText,
  layoutSegmentBoxes,
  maskPanels,
  measureTextWidth,
  splitIntoBatches,
  type LayoutInput,
} from "./screenTranslate";

// jsdom draws no canvas; measuring then gives 0.
beforeEach(() => void vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null));

describe("isTranslatableText", () => {
  it.each([
    ["12:30", false],
    ["   ", false],
    ["https://example.org/a?b=1", false],
    ["HTTP://EXAMPLE.ORG", false],
    ["www.example.org", false],
    ["see www.example.org", true],
    ["jane.doe@example.org", false],
    ["C:\\Users\\jane\\file.txt", false],
    ["D:/games/save.dat", false],
    ["\\\\server\\share", false],
    ["a", false],
    ["é", false],
    ["ok", true],
    ["漢", true],
    ["한", true],
    ["カ", true],
    ["  Hello world  ", true],
    ["3 km", true],
    ["3 k", false],
  ])("%j -> %s", (text, expected) => {
    expect(isTranslatableText(text)).toBe(expected);
  });
});

describe("splitIntoBatches", () => {
  const seg = (n: number, id = String(n)) => ({ id, text: "x".repeat(n) });
  it("fills batches up to the budget with one extra character per segment", () => {
    expect(splitIntoBatches([seg(30000), seg(25000)], 50000).map((b) => b.map((s) => s.id))).toEqual([["30000"], ["25000"]]);
    expect(splitIntoBatches([seg(60000), seg(1)], 50000).map((b) => b.map((s) => s.id))).toEqual([["60000"], ["1"]]);
    expect(splitIntoBatches([seg(4, "a"), seg(4, "b"), seg(4, "c")], 10).map((b) => b.map((s) => s.id))).toEqual([["a", "b"], ["c"]]);
    expect(splitIntoBatches([seg(4, "a"), seg(3, "b")], 9).map((b) => b.map((s) => s.id))).toEqual([["a", "b"]]);
    expect(splitIntoBatches([{ id: "e" }, { id: "f", text: null }], 1).map((b) => b.map((s) => s.id))).toEqual([["e"], ["f"]]);
    expect(splitIntoBatches([], 10)).toEqual([]);
  });
});

describe("contrastTextColor", () => {
  it.each([
    ["#ffffff", "#0b1220"],
    ["#FFF", "#0b1220"],
    ["fff", "#0b1220"],
    [" #f0f0f0 ", "#0b1220"],
    ["#767676", "#f8fafc"], // luminance about 0.18
    ["#000000", "#f8fafc"],
    ["#12345", "#f8fafc"],
    ["white", "#f8fafc"],
    [null, "#f8fafc"],
  ])("%j -> %s", (bg, expected) => {
    expect(contrastTextColor(bg)).toBe(expected);
  });
});

describe("maskPanels", () => {
  it("covers everything around the rectangle, clipping at the viewport", () => {
    expect(maskPanels({ x: 100, y: 50, width: 200, height: 150 }, { w: 1000, h: 600 })).toEqual([
      { top: 0, left: 0, width: 1000, height: 50 },
      { top: 50, left: 0, width: 100, height: 150 },
      { top: 50, left: 300, width: 700, height: 150 },
      { top: 200, left: 0, width: 1000, height: 400 },
    ]);
    const outside = maskPanels({ x: 900, y: 500, width: 200, height: 200 }, { w: 1000, h: 600 });
    expect(outside[2].width).toBe(0);
    expect(outside[3].height).toBe(0);
  });
});

describe("layoutSegmentBoxes", () => {
  // 10 px of width per character at 10 px, growing with the size.
  const measure = (text: string, size: number) => text.length * size;
  const input = (id: string, x: number, y: number, w: number, h: number, text: string, lineHeight = 20): LayoutInput => ({
    id,
    bbox: { x, y, w, h },
    lineHeight,
    text,
  });

  it("a text that fits at its cap gets the cap and keeps its base height", () => {
    const [box] = layoutSegmentBoxes([input("a", 100, 100, 200, 20, "hi")], { w: 1000, h: 800 }, measure);
    // padding: x = max(2, 2.4) = 2.4, y = max(1, 2) = 2; cap = 16
    expect(box).toMatchObject({ id: "a", left: 97.6, top: 98, fontSize: 16, clipped: false });
    expect(box.width).toBeCloseTo(204.8);
    expect(box.height).toBe(24);
  });

  it("a text that needs more room widens the box beyond its source", () => {
    const [box] = layoutSegmentBoxes([input("a", 100, 100, 20, 20, "hello")], { w: 1000, h: 800 }, measure);
    expect(box.width).toBe(5 * 16 + 12);
    expect(box.fontSize).toBe(16);
  });

  it("a long text beside a box stops 4 px before it and shrinks in 0.5 px steps", () => {
    const boxes = layoutSegmentBoxes(
      [input("a", 100, 100, 100, 20, "x".repeat(12)), input("b", 250, 100, 100, 20, "y")],
      { w: 1000, h: 800 },
      measure,
    );
    const b = boxes[1];
    const a = boxes[0];
    // gap 50: paddings shrink to at most 25; b's left = 250 - 2.4
    expect(b.left).toBeCloseTo(247.6);
    expect(a.left + a.width).toBeCloseTo(b.left - 4);
    // inner width 134: 12 characters fit at 11 px, not at 11.5
    expect(a.fontSize).toBe(11);
    expect(a.clipped).toBe(false);
  });

  it("when even 10 px does not fit the box grows downwards up to its neighbour below and clips", () => {
    const boxes = layoutSegmentBoxes(
      [input("a", 100, 100, 100, 20, "x".repeat(300)), input("n", 300, 100, 50, 20, "n"), input("below", 100, 200, 100, 20, "b")],
      { w: 1000, h: 800 },
      measure,
    );
    const a = boxes[0];
    expect(a.fontSize).toBe(10);
    const below = boxes[2];
    expect(a.top + a.height).toBeCloseTo(below.top - 4);
    expect(a.clipped).toBe(true);

    // Alone with room below: tall enough, not clipped.
    const [free] = layoutSegmentBoxes([input("a", 100, 100, 100, 20, "x".repeat(100)), input("n", 300, 100, 50, 20, "n")], { w: 1000, h: 800 }, measure);
    const lines = Math.ceil(1000 / (free.width - 12));
    expect(free.height).toBeCloseTo(lines * 10 * 1.25 + 4);
    expect(free.clipped).toBe(false);
  });

  it("keeps boxes inside the right screen edge and at the top left corner", () => {
    const [edge, corner] = layoutSegmentBoxes(
      [input("e", 900, 500, 40, 20, "x".repeat(30)), input("c", 0, 0, 10, 10, "ab", 0)],
      { w: 1000, h: 800 },
      measure,
    );
    expect(edge.left + edge.width).toBeCloseTo(992);
    expect(corner).toMatchObject({ left: 0, top: 0, fontSize: 10 });
  });

  it("a right-to-left text keeps its source's right edge and grows leftwards, up to its neighbour or the screen's margin", () => {
    const arabic = "ع".repeat(12);
    // Its neighbour on the left is 50 px away: the box stops 4 px after it, as a left-to-right one stops before its right neighbour.
    const [left, rtl] = layoutSegmentBoxes(
      [input("l", 0, 100, 100, 20, "y"), input("r", 150, 100, 100, 20, arabic)],
      { w: 1000, h: 800 },
      measure,
    );
    expect(rtl.dir).toBe("rtl");
    expect(rtl.left + rtl.width).toBeCloseTo(252.4);
    expect(rtl.left).toBeCloseTo(left.left + left.width + 4);
    expect(rtl.fontSize).toBe(11);
    // Alone near the left edge: it stops at the margin. Mixed text takes its first strong letter's direction.
    const cases: [string, "ltr" | "rtl"][] = [
      [arabic.repeat(3), "rtl"],
      ["3 Pelu שלום", "ltr"],
      ["3 שלום Pelu", "rtl"],
      ["42", "ltr"],
    ];
    for (const [text, dir] of cases) {
      const [box] = layoutSegmentBoxes([input("e", 40, 500, 40, 20, text)], { w: 1000, h: 800 }, measure);
      expect(box.dir, text).toBe(dir);
      if (dir === "rtl") {
        expect(box.left).toBeCloseTo(8);
        expect(box.left + box.width).toBeCloseTo(82.4);
      } else expect(box.left).toBeCloseTo(37.6);
    }
  });
});

describe("measureTextWidth", () => {
  it("is 0 for an empty text and without a usable canvas", () => {
    expect(measureTextWidth("", 12)).toBe(0);
    expect(measureTextWidth("abc", 12)).toBeGreaterThanOrEqual(0);
  });
});
