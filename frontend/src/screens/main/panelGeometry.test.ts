import { AutoResizer, buildContextMenuItems, contextMenuHeight, drawerWidth, textareaHeight, wordCount, type PanelMeasure } from "./panelGeometry";

/** A window double that records the sizes asked for. */
function fakeWindow(width = 520, scale = 1) {
  const sizes: Array<[number, number]> = [];
  return {
    sizes,
    width,
    scaleFactor: async () => scale,
    async innerSize() {
      return { width: this.width * scale, height: 500 * scale };
    },
    async setSize(w: number, h: number) {
      sizes.push([w, h]);
      this.width = w;
    },
  };
}

const measure = (content: number, drawerOpen = false, output = 130): PanelMeasure => ({
  rootHeight: 300 + output,
  inputHeight: 100,
  outputHeight: output,
  contentHeight: content,
  drawerHeaderHeight: drawerOpen ? 40 : 0,
  drawerOpen,
});

describe("auto-resize", () => {
  it("stays at 450 for short content, grows up to 800, and skips changes under 4 px", async () => {
    const r = new AutoResizer();
    const win = fakeWindow();
    await r.apply(measure(20), win);
    await r.apply(measure(300), win); // chrome 200 + input 100 + 300
    await r.apply(measure(303), win);
    await r.apply(measure(2000), win);
    expect(win.sizes).toEqual([
      [520, 450],
      [520, 600],
      [520, 800],
    ]);
  });

  it("keeps the chrome height measured once the output is taller than 120 px", () => {
    const r = new AutoResizer();
    expect(r.wantedHeight({ ...measure(120, false, 100), rootHeight: 350 })).toBe(450);
    expect(r.chromeHeight).toBeNull();
    r.wantedHeight(measure(200));
    expect(r.chromeHeight).toBe(200);
    expect(r.wantedHeight({ ...measure(400), rootHeight: 999 })).toBe(700);
  });

  it("widens to 880 while the drawer is open and brings the width back after", async () => {
    const r = new AutoResizer();
    const win = fakeWindow(520);
    await r.apply(measure(100), win);
    await r.apply(measure(100, true), win);
    await r.apply(measure(100, false), win);
    expect(win.sizes.map(([w]) => w)).toEqual([520, 880, 520]);

    const wide = fakeWindow(950, 2);
    const r2 = new AutoResizer();
    await r2.apply(measure(100, true), wide);
    expect(wide.sizes[0][0]).toBe(950);
    expect(drawerWidth(600, 500, true)).toEqual({ width: 880, before: 500 });
  });

  it("lets only the newest pending resize set the size, and applies again after a failure", async () => {
    const r = new AutoResizer();
    const win = fakeWindow();
    await Promise.all([r.apply(measure(200), win), r.apply(measure(400), win)]);
    expect(win.sizes).toEqual([[520, 700]]);

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failing = { ...fakeWindow(), setSize: () => Promise.reject(new Error("no")) };
    const r2 = new AutoResizer();
    await r2.apply(measure(200), failing);
    expect(error).toHaveBeenCalledWith("Ghost auto-resize failed:", expect.any(Error));
    expect(r2.appliedHeight).toBeNull();
  });
});

describe("context menu", () => {
  it.each([
    ["a three-word selection in the translation", "result", "output", "le chat noir", ["copy", "insight"], 107],
    ["a 41-word selection", "result", "output", Array(41).fill("w").join(" "), ["copy"], 74],
    ["the input without a selection", "input", "output", "", ["paste"], 74],
    ["a selection in the input", "input", "output", "two words", ["cut", "copy", "paste"], 140],
    ["a selection in the drawer", "result", "insight", "word", ["copy"], 74],
  ] as const)("%s", (_name, zone, surface, selection, actions, height) => {
    const items = buildContextMenuItems(zone, surface, selection.trim() !== "", wordCount(selection));
    expect(items.map((i) => i.action)).toEqual(actions);
    expect(contextMenuHeight(items.length)).toBe(height);
  });
});

it("text-area height between 96 and 200", () => {
  expect([textareaHeight(10), textareaHeight(150), textareaHeight(900)]).toEqual([96, 150, 200]);
});
