import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush } from "../../test/helpers";
import { FlyoutWindow, TONE_HINT } from "./FlyoutWindow";

let shell: ShellDouble;
beforeEach(() => {
  shell = installShellDouble({
    label: "flyout",
    commands: { get_flyout_content: null, hide_flyout: null },
  });
});
afterEach(() => shell.uninstall());

/** The list entries named `name` (a text query: role queries over the whole list are slow in jsdom). */
const options = (name: string) => screen.getAllByText(name, { selector: "[role=option]" });

async function showRequest(request: Record<string, unknown>) {
  render(<FlyoutWindow />);
  await act(() => flush());
  await act(async () => shell.emit("flyout-content", { reqId: "r1", ...request }));
}

describe("FlyoutWindow", () => {
  it("draws nothing without a request and picks up a request sent while it loaded", async () => {
    const { unmount } = render(<FlyoutWindow />);
    await act(() => flush());
    expect(screen.getByTestId("flyout-empty")).toBeInTheDocument();
    unmount();
    shell.handle("get_flyout_content", { kind: "tone-hint", reqId: "early" });
    render(<FlyoutWindow />);
    await act(() => flush());
    expect(screen.getByText(TONE_HINT)).toBeInTheDocument();
  });

  it("sends the chosen language and then closes", async () => {
    await showRequest({ kind: "language-list", current: "French", recent: ["French", "German"] });
    expect(screen.getByText("Recent")).toBeInTheDocument();
    expect(options("French")).toHaveLength(2);
    for (const el of options("French")) expect(el).toHaveAttribute("aria-selected", "true");
    await act(async () => fireEvent.click(options("German")[0]));
    await act(() => flush());
    expect(shell.sent).toContainEqual({ event: "flyout-select", payload: { reqId: "r1", value: "German" } });
    const order = shell.calls.map((c) => c.cmd).filter((c) => c === "plugin:event|emit" || c === "hide_flyout");
    expect(order).toEqual(["plugin:event|emit", "hide_flyout"]);
  });

  it("filters by a case-insensitive substring", async () => {
    await showRequest({ kind: "language-list", current: "French", recent: ["French"] });
    fireEvent.change(screen.getByPlaceholderText("Search..."), { target: { value: "PORT" } });
    expect([...document.querySelectorAll("[role=option]")].map((o) => o.textContent)).toEqual(["Portuguese"]);
    expect(screen.queryByText("Recent")).toBeNull();
    expect(screen.queryByText("All")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Search..."), { target: { value: "zzz" } });
    expect(screen.getByText("No results")).toBeInTheDocument();
  });

  it("draws the menu with the Settings entry, and the tone hint for any other kind", async () => {
    await showRequest({ kind: "menu", items: [], showSettings: true });
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Settings"]);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Settings" })));
    expect(shell.sent).toContainEqual({ event: "flyout-select", payload: { reqId: "r1", value: "settings" } });

    await act(async () => shell.emit("flyout-content", { kind: "something-new", reqId: "r2" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open Settings" })));
    expect(shell.sent).toContainEqual({ event: "flyout-select", payload: { reqId: "r2", value: "open-settings" } });
  });

  // A frame may come before the page has drawn the request: the search field
  // that takes the place of a menu or the hint must still get the focus.
  it.each([
    ["after the menu", { kind: "menu", items: [{ label: "Copy", icon: "copy", action: "copy" }] }],
    ["after the tone hint", { kind: "tone-hint" }],
    ["after another list", { kind: "language-list", current: "French" }],
  ])("puts the focus in the search field %s", async (_name, before) => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const runFrames = () => frames.splice(0).forEach((cb) => cb(0));
    await showRequest(before);
    runFrames();
    (document.querySelector("button") as HTMLElement | null)?.focus();
    // act() draws at its end: the frame inside comes first.
    await act(async () => {
      shell.emit("flyout-content", { kind: "language-list", reqId: "r2", current: "German" });
      runFrames();
    });
    runFrames();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Search..."));
  });

  it("hides on Escape", async () => {
    await showRequest({ kind: "menu", items: [{ label: "Copy", icon: "copy", action: "copy" }] });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(shell.callsOf("hide_flyout")).toHaveLength(1);
  });
});
