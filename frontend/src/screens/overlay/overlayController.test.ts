import { installShellDouble, type ShellDouble } from "../../shell/double";
import { resetStore } from "../../test/helpers";
import { useAppStore } from "../../store/appStore";
import { OverlayController, runTone, SCAN_STALLED, type BatchTranslator, type SegmentsPayload } from "./overlayController";

let shell: ShellDouble;

interface Call {
  segments: Array<{ id: string; text: string }>;
  target: string;
  tone: string | null | undefined;
  customPrompt: string | null | undefined;
  resolve(map: Record<string, string | null>): void;
  reject(error: unknown): void;
}

function fakeTranslator() {
  const calls: Call[] = [];
  const translate: BatchTranslator = (segments, target, _source, tone, customPrompt) =>
    new Promise((done, fail) => {
      calls.push({
        segments: [...segments],
        target,
        tone,
        customPrompt,
        resolve: (m) => done(new Map(Object.entries(m))),
        reject: fail,
      });
    });
  return { calls, translate };
}

const seg = (text: string, x = 0) => ({ text, bbox: { x, y: 0, w: 100, h: 20 }, lineHeight: 20, confidence: 0.9, bg: null, source: "ocr" });
const payload = (texts: string[], over: Partial<SegmentsPayload> = {}): SegmentsPayload => ({
  segments: texts.map((t, i) => seg(t, i * 150)),
  tileIndex: 0,
  totalTiles: 1,
  done: false,
  ...over,
});
const ids = (list: Array<{ id: string }>) => list.map((s) => s.id);
const tick = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  shell = installShellDouble({ label: "screen-translate", commands: { clear_shortcuts: null } });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

describe("OverlayController", () => {
  it("numbers segments before filtering, counts them all, and flushes 120 ms after the last arrival", async () => {
    const { calls, translate } = fakeTranslator();
    const c = new OverlayController(translate);
    c.scanStart({ scale_factor: 2, background_image: "data:image/jpeg;base64,AA", capture_rect: { x: 0, y: 0, w: 800, h: 600 } });
    c.segments(payload(["12:30", "Hello world", "https://x.org", "a", "Good night"]));
    expect(c.state.received).toBe(5);
    expect(ids(c.state.pending)).toEqual(["0-1", "0-4"]);
    await vi.advanceTimersByTimeAsync(100);
    c.segments(payload(["Third line"], { tileIndex: 1 }));
    await vi.advanceTimersByTimeAsync(119);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((k) => ids(k.segments))).toEqual([["0-1", "0-4", "1-0"]]);
    expect(calls[0]).toMatchObject({ target: "French", tone: null, customPrompt: null });

    calls[0].resolve({ "0-1": "Bonjour le monde", "0-4": "  Bonne nuit ", "1-0": null });
    await tick();
    expect(c.state.translated.map((s) => [s.id, s.translation])).toEqual([
      ["0-1", "Bonjour le monde"],
      ["0-4", "Bonne nuit"],
    ]);
    expect(c.state.pending).toEqual([]);
  });

  it("a final event flushes at once and finishes the scan; copies of the source are dropped", async () => {
    const { calls, translate } = fakeTranslator();
    const c = new OverlayController(translate);
    c.scanStart({});
    c.segments(payload(["hello", "Goodbye"], { done: true }));
    expect(calls).toHaveLength(1);
    expect(c.state.scanFinished).toBe(true);
    calls[0].resolve({ "0-0": "Hello ", "0-1": "" });
    await tick();
    expect(c.state.pending).toEqual([]);
    expect(c.state.translated).toEqual([]);
  });

  it("a failed batch shows its message, leaves the pending list and lets the next batch go on", async () => {
    const { calls, translate } = fakeTranslator();
    const c = new OverlayController(translate);
    c.scanStart({});
    c.segments(payload(["x".repeat(30000), "y".repeat(25000)], { done: true }));
    expect(calls.map((k) => ids(k.segments))).toEqual([["0-0"]]);
    calls[0].reject(new Error("Translation failed: Network error. Check your connection and try again."));
    await tick();
    expect(c.state.translationError).toBe("Translation failed: Network error. Check your connection and try again.");
    expect(ids(c.state.pending)).toEqual(["0-1"]);
    expect(calls.map((k) => ids(k.segments))).toEqual([["0-0"], ["0-1"]]);
    calls[1].resolve({ "0-1": "zzz" });
    await tick();
    expect(ids(c.state.translated)).toEqual(["0-1"]);
  });

  it("a target change drops the answers under way and translates everything again", async () => {
    const { calls, translate } = fakeTranslator();
    const c = new OverlayController(translate);
    c.scanStart({});
    c.segments(payload(["One line"]));
    await vi.advanceTimersByTimeAsync(120);
    calls[0].resolve({ "0-0": "Une ligne" });
    await tick();
    c.segments(payload(["Two line"], { tileIndex: 1, done: true }));
    expect(calls).toHaveLength(2);

    const before = c.scanGeneration;
    c.setTarget("German");
    expect(c.scanGeneration).toBe(before + 1);
    expect(ids(c.state.pending)).toEqual(["1-0", "0-0"]);
    expect(c.state.translated).toEqual([]);
    expect(calls[2]).toMatchObject({ target: "German" });
    expect(ids(calls[2].segments)).toEqual(["1-0", "0-0"]);

    calls[1].resolve({ "1-0": "stale" });
    await tick();
    expect(c.state.translated).toEqual([]);
    calls[2].resolve({ "1-0": "Zwei Zeile", "0-0": "Eine Zeile" });
    await tick();
    expect(c.state.translated.map((s) => s.translation)).toEqual(["Zwei Zeile", "Eine Zeile"]);
  });

  it("a new capture resets the view and drops the older run's answers", async () => {
    const { calls, translate } = fakeTranslator();
    const c = new OverlayController(translate);
    c.scanStart({});
    c.segments(payload(["First scan"], { done: true }));
    c.choiceStart();
    expect(c.state).toMatchObject({ screen: "choice", pending: [], received: 0, captureImage: null });
    c.scanStart({ scale_factor: 1.5 });
    expect(shell.callsOf("clear_shortcuts")).toHaveLength(3);
    calls[0].resolve({ "0-0": "Premier" });
    await tick();
    expect(c.state.translated).toEqual([]);
    expect(c.state.scaleFactor).toBe(1.5);
  });

  it("a source error followed by the last empty event ends on 'No text found'", () => {
    const c = new OverlayController(fakeTranslator().translate);
    c.scanStart({});
    c.sourceError({});
    expect(c.state.sourceError).toBe("OCR failed to start.");
    c.segments({ segments: [], tileIndex: 0, totalTiles: 1, done: true });
    expect(c.state).toMatchObject({ sourceError: null, scanFinished: true, received: 0 });
    c.segments({ error: "recogniser crashed", done: true });
    expect(c.state.sourceError).toBe("recogniser crashed");
  });

  it("shows the stalled-scan error after 30 s without any event, once", async () => {
    const c = new OverlayController(fakeTranslator().translate);
    c.startWatch();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(c.state.sourceError).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(c.state).toMatchObject({ sourceError: SCAN_STALLED, scanFinished: true });

    const started = new OverlayController(fakeTranslator().translate);
    started.startWatch();
    started.segments(payload([]));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(started.state.sourceError).toBeNull();
  });

  it("runs with the saved tone and custom prompt", async () => {
    const { calls, translate } = fakeTranslator();
    useAppStore.setState({ translationTone: "custom", customPrompt: "Pirate" });
    const c = new OverlayController(translate);
    c.scanStart({});
    c.segments(payload(["Ahoy there"], { done: true }));
    expect(calls[0]).toMatchObject({ tone: null, customPrompt: "Pirate" });
    expect(runTone("formal", "x")).toEqual({ tone: "formal", customPrompt: null });
    expect(runTone("natural", "x")).toEqual({ tone: null, customPrompt: null });
    expect(runTone("custom", "")).toEqual({ tone: null, customPrompt: null });
  });
});
