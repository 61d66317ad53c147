import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, resetStore } from "../../test/helpers";
import { SelectionOverlay } from "./SelectionOverlay";
import { SnipeOverlay } from "./SnipeOverlay";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let shell: ShellDouble;
beforeEach(() => {
  resetStore();
  shell = installShellDouble({ label: "sniper", commands: { process_snipe: null, close_window: null, enable_shortcuts: null } });
});
afterEach(() => shell.uninstall());

const layer = () => screen.getByTestId("selection-layer");
const drag = (from: [number, number], to: [number, number]) => {
  fireEvent.mouseDown(layer(), { button: 0, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(layer(), { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(layer(), { button: 0, clientX: to[0], clientY: to[1] });
};
const commands = () => shell.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith("plugin:event|"));
const frames = (n: number) => act(async () => {
  for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
});

describe("SelectionOverlay", () => {
  it("hands over the rectangle in whole pixels for drags above 5 px, cancels otherwise", () => {
    const done = vi.fn();
    const cancel = vi.fn();
    render(<SelectionOverlay guideText="Drag" onComplete={done} onCancel={cancel} />);
    drag([300.4, 200.6], [100.2, 50.4]);
    expect(done).toHaveBeenLastCalledWith({ x: 100, y: 50, width: 200, height: 151 });
    drag([10, 10], [16, 16]);
    expect(done).toHaveBeenLastCalledWith({ x: 10, y: 10, width: 6, height: 6 });
    drag([10, 10], [16, 15]);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalledTimes(2);
  });

  it("a right press cancels even mid-drag; a release without a press does nothing", () => {
    const done = vi.fn();
    const cancel = vi.fn();
    render(<SelectionOverlay guideText="Drag" onComplete={done} onCancel={cancel} />);
    fireEvent.mouseUp(layer(), { clientX: 50, clientY: 50 });
    expect(done).not.toHaveBeenCalled();
    expect(cancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(layer(), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(layer(), { clientX: 100, clientY: 100 });
    expect(screen.getByTestId("selection-frame")).toBeInTheDocument();
    expect(screen.queryByText("Drag")).toBeNull();
    fireEvent.mouseDown(layer(), { button: 2, clientX: 100, clientY: 100 });
    expect(cancel).toHaveBeenCalledTimes(1);
    fireEvent.mouseUp(layer(), { clientX: 100, clientY: 100 });
    expect(done).not.toHaveBeenCalled();
  });

  it("dims the whole window before a drag and everything but the selection during one", () => {
    render(<SelectionOverlay guideText="Drag" onComplete={() => undefined} onCancel={() => undefined} />);
    const panel = (i: number) => document.querySelector<HTMLElement>(`[data-panel="${i}"]`)!.style;
    const w = window.innerWidth;
    const h = window.innerHeight;
    expect([panel(2).left, panel(2).width, panel(2).height]).toEqual(["0px", `${w}px`, `${h}px`]);
    fireEvent.mouseDown(layer(), { button: 0, clientX: 100, clientY: 50 });
    fireEvent.mouseMove(layer(), { clientX: 300, clientY: 200 });
    expect([panel(0).height, panel(0).width]).toEqual(["50px", `${w}px`]);
    expect([panel(1).top, panel(1).width, panel(1).height]).toEqual(["50px", "100px", `${h - 50}px`]);
    expect([panel(2).left, panel(2).width]).toEqual(["300px", `${w - 300}px`]);
    expect([panel(3).top, panel(3).left, panel(3).width, panel(3).height]).toEqual(["200px", "100px", "200px", `${h - 200}px`]);
  });

  it("keeps dimming the whole window when the window grows after the page was drawn", () => {
    const size = { w: window.innerWidth, h: window.innerHeight };
    const resize = (w: number, h: number) =>
      act(() => {
        Object.assign(window, { innerWidth: w, innerHeight: h });
        window.dispatchEvent(new Event("resize"));
      });
    try {
      resize(800, 600);
      render(<SelectionOverlay guideText="Drag" onComplete={() => undefined} onCancel={() => undefined} />);
      const panel = () => document.querySelector<HTMLElement>('[data-panel="2"]')!.style;
      expect([panel().width, panel().height]).toEqual(["800px", "600px"]);
      resize(2560, 1440);
      expect([panel().width, panel().height]).toEqual(["2560px", "1440px"]);
    } finally {
      resize(size.w, size.h);
    }
  });
});

describe("SnipeOverlay", () => {
  it("sends the dragged rectangle to process_snipe", async () => {
    render(<SnipeOverlay />);
    expect(screen.getByText("Drag to Snipe Text")).toBeInTheDocument();
    drag([300, 200], [100, 50]);
    await act(() => flush());
    expect(shell.callsOf("process_snipe")).toEqual([{ x: 100, y: 50, width: 200, height: 150 }]);
    expect(commands()).not.toContain("close_window");
  });

  it("Escape and a small drag quit: shortcuts back on, then the window closed, nothing captured", async () => {
    render(<SnipeOverlay />);
    await act(async () => fireEvent.keyDown(document.body, { key: "Escape" }));
    await act(() => flush());
    expect(commands()).toEqual(["enable_shortcuts", "close_window"]);
    drag([10, 10], [12, 40]);
    await act(() => flush());
    expect(commands()).toEqual(["enable_shortcuts", "close_window", "enable_shortcuts", "close_window"]);
    expect(shell.callsOf("process_snipe")).toEqual([]);
  });

  it("kept between snips: an opening starts without a selection and reports it drawn only after it rendered", async () => {
    render(<SnipeOverlay />);
    await act(() => flush());
    fireEvent.mouseDown(layer(), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(layer(), { clientX: 200, clientY: 100 });
    expect(screen.getByTestId("selection-frame")).toBeInTheDocument();
    // The next opening: its start event, then the window's request.
    act(() => shell.emit("snipe-start", null));
    const request = shell.requestDrawn();
    expect(shell.drawn).toEqual([]);
    await frames(4);
    expect(shell.drawn).toEqual([request]);
    expect(screen.queryByTestId("selection-frame")).toBeNull();
    expect(screen.getByText("Drag to Snipe Text")).toBeInTheDocument();
  });

  it("reports a frame laid out at the size the window has, and lays out again first when it changes", async () => {
    const size = (width: number, height: number) => {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
      Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
    };
    size(800, 600);
    render(<SnipeOverlay />);
    await act(() => flush());
    const request = shell.requestDrawn();
    await frames(2);
    // The window takes the screen's size between the layout and its paint.
    size(1280, 1024);
    window.dispatchEvent(new Event("resize"));
    await frames(1);
    expect(shell.drawn).toEqual([]);
    await frames(3);
    expect(shell.drawn).toEqual([request]);
    expect(shell.drawnSizes).toEqual([{ width: 1280, height: 1024 }]);
  });
});
