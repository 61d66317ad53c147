import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, installFakeBackend, pickLanguage, resetStore } from "../../test/helpers";
import { ScreenTranslateOverlay } from "./ScreenTranslateOverlay";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

// jsdom draws no canvas; the overlay then measures every text as 0 px wide.
beforeEach(() => void vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null));

let shell: ShellDouble;
const commands = () => shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:event"));

beforeEach(() => {
  resetStore();
  installFakeBackend();
  shell = installShellDouble({
    label: "screen-translate",
    commands: {
      "plugin:window|scale_factor": 2,
      clear_shortcuts: null,
      enable_shortcuts: null,
      close_window: null,
      get_translation_tone: "formal",
      get_custom_prompt: "",
      process_screen_translate: null,
      process_screen_translate_zone: null,
      choose_snipe_capture: null,
      "plugin:window|outer_position": { x: 0, y: 0 },
      show_flyout: null,
      hide_flyout: null,
      translate_screen_batch: (args: Record<string, unknown>) =>
        JSON.stringify({
          translations: (args.segments as string[][]).map(([id, text]) => ({ id, translation: `[${text}]` })),
        }),
    },
  });
});
afterEach(() => shell.uninstall());

async function mount() {
  render(<ScreenTranslateOverlay />);
  await act(() => flush());
}

describe("ScreenTranslateOverlay", () => {
  it("starts on the choice, switches the shortcuts off and reads the saved tone", async () => {
    await mount();
    expect(screen.getByRole("button", { name: "Zone" })).toBeInTheDocument();
    expect(shell.callsOf("clear_shortcuts")).toHaveLength(1);
    expect(commands()).toEqual(
      expect.arrayContaining(["plugin:window|scale_factor", "get_translation_tone", "get_custom_prompt"]),
    );
    expect(shell.listeners("screen-translate-segments")).toBe(1);
  });

  it("replays a scan: batch calls with the saved tone, boxes over the text at the scale, then Done", async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Whole Screen" })));
    expect(shell.callsOf("process_screen_translate")).toEqual([{}]);
    await act(async () =>
      shell.emit("screen-translate-start", {
        scale_factor: 2,
        background_image: "data:image/jpeg;base64,AAAA",
        capture_rect: { x: 200, y: 100, w: 1000, h: 800 },
      }),
    );
    expect(screen.getByRole("status")).toHaveTextContent("Scanning…");
    await act(async () =>
      shell.emit("screen-translate-segments", {
        segments: [
          { text: "Hello world", bbox: { x: 400, y: 200, w: 300, h: 40 }, lineHeight: 40, confidence: 0.9, bg: "#ffffff", source: "ocr" },
          { text: "42", bbox: { x: 400, y: 300, w: 40, h: 40 }, lineHeight: 40, confidence: 0.9, bg: null, source: "ocr" },
          { text: "Good night", bbox: { x: 400, y: 400, w: 300, h: 40 }, lineHeight: 40, confidence: 0.9, bg: null, source: "ocr" },
        ],
        tileIndex: 0,
        totalTiles: 1,
        done: true,
      }),
    );
    await act(() => flush(10));
    const calls = shell.callsOf("translate_screen_batch");
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({
      segments: [
        ["0-0", "Hello world"],
        ["0-2", "Good night"],
      ],
      targetLang: "French",
      sourceLang: "Auto",
      tone: "formal",
      customPrompt: null,
    });
    const first = document.querySelector<HTMLElement>('[data-segment="0-0"]')!;
    expect(first).toHaveTextContent("[Hello world]");
    // bbox / scale, less the outer padding: x 200 - 2.4, y 100 - 2
    expect(parseFloat(first.style.left)).toBeCloseTo(197.6);
    expect(parseFloat(first.style.top)).toBeCloseTo(98);
    expect(first.style.background).toBe("rgb(255, 255, 255)");
    expect((first.firstChild as HTMLElement).style.color).toBe("rgb(11, 18, 32)");
    expect(document.querySelector('[data-segment="0-1"]')).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("Done");
    const mask = document.querySelector<HTMLElement>('[data-mask="0"]')!;
    expect(mask.style.height).toBe("50px");
  });

  it("a target change translates every segment again into the new language", async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Whole Screen" })));
    await act(async () => shell.emit("screen-translate-start", { scale_factor: 1, background_image: null, capture_rect: { x: 0, y: 0, w: 500, h: 500 } }));
    await act(async () =>
      shell.emit("screen-translate-segments", {
        segments: [{ text: "Hello world", bbox: { x: 10, y: 10, w: 100, h: 20 }, lineHeight: 20, bg: null }],
        tileIndex: 3,
        totalTiles: 4,
        done: true,
      }),
    );
    await act(() => flush(10));
    await pickLanguage(shell, screen.getByRole("button", { name: "French" }), "German");
    await act(() => flush(10));
    expect(shell.callsOf("translate_screen_batch").map((a) => [a.targetLang, a.segments])).toEqual([
      ["French", [["3-0", "Hello world"]]],
      ["German", [["3-0", "Hello world"]]],
    ]);
  });

  it("a zone goes to the native side in whole pixels; Retry captures it again; a failure is shown", async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Zone" })));
    expect(screen.getByText("Drag to select a zone")).toBeInTheDocument();
    const layer = screen.getByTestId("selection-layer");
    fireEvent.mouseDown(layer, { button: 0, clientX: 10.6, clientY: 20.2 });
    fireEvent.mouseMove(layer, { clientX: 210.4, clientY: 120.7 });
    await act(async () => fireEvent.mouseUp(layer, { button: 0, clientX: 210.4, clientY: 120.7 }));
    expect(shell.callsOf("process_screen_translate_zone")).toEqual([{ x: 11, y: 20, width: 199, height: 101 }]);
    shell.fail("process_screen_translate_zone", "No screen found");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry" })));
    await act(() => flush());
    expect(shell.callsOf("process_screen_translate_zone")).toHaveLength(2);
    expect(screen.getByRole("alert")).toHaveTextContent("No screen found");
    expect(shell.callsOf("process_screen_translate")).toEqual([]);
  });

  it("Escape while selecting returns to the choice; a second Escape quits and re-enables the shortcuts", async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Zone" })));
    await act(async () => fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(screen.getByRole("button", { name: "Whole Screen" })).toBeInTheDocument();
    expect(shell.callsOf("close_window")).toEqual([]);
    await act(async () => fireEvent.keyDown(document.body, { key: "Escape" }));
    await act(() => flush());
    expect(commands().slice(-2)).toEqual(["enable_shortcuts", "close_window"]);
  });

  it("a small drag returns to the choice without a capture; a click beside the pills quits", async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Zone" })));
    const layer = screen.getByTestId("selection-layer");
    fireEvent.mouseDown(layer, { button: 0, clientX: 10, clientY: 10 });
    await act(async () => fireEvent.mouseUp(layer, { button: 0, clientX: 14, clientY: 50 }));
    expect(shell.callsOf("process_screen_translate_zone")).toEqual([]);
    await act(async () => fireEvent.click(document.querySelector('[data-screen="ScreenTranslateOverlay"]')!));
    await act(() => flush());
    expect(commands().slice(-2)).toEqual(["enable_shortcuts", "close_window"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Snipe" })));
    expect(shell.callsOf("choose_snipe_capture")).toHaveLength(1);
  });

  it("kept between uses: its window is told it drew only once the captured picture is decoded, and an opening starts on the choice", async () => {
    let decoded: () => void = () => undefined;
    const decode = vi.fn(() => new Promise<void>((resolve) => (decoded = resolve)));
    Object.defineProperty(HTMLImageElement.prototype, "decode", { value: decode, configurable: true });
    const frames = (n: number) =>
      act(async () => {
        for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
      });
    try {
      await mount();
      act(() =>
        shell.emit("screen-translate-start", {
          scale_factor: 1,
          background_image: "data:image/jpeg;base64,AAAA",
          capture_rect: { x: 0, y: 0, w: 100, h: 80 },
        }),
      );
      const request = shell.requestDrawn();
      await frames(4);
      expect(decode).toHaveBeenCalled();
      expect(shell.drawn).toEqual([]);
      await act(async () => decoded());
      await frames(3);
      expect(shell.drawn).toEqual([request]);
      // Quit, then the next opening: the choice again, with no picture.
      await act(async () => fireEvent.keyDown(document.body, { key: "Escape" }));
      await act(() => flush());
      expect(shell.callsOf("close_window")).toHaveLength(1);
      act(() => shell.emit("screen-capture-choice-start", null));
      const next = shell.requestDrawn();
      await frames(4);
      expect(shell.drawn).toEqual([request, next]);
      expect(screen.getByRole("button", { name: "Zone" })).toBeInTheDocument();
      expect(document.querySelector("img")).toBeNull();
    } finally {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });
});
