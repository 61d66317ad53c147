import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, resetStore } from "../../test/helpers";
import { useAppStore } from "../../store/appStore";
import { getActiveRecorderId, ShortcutRecorder } from "./ShortcutRecorder";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let shell: ShellDouble;
const order = () => shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));

beforeEach(() => {
  resetStore();
  shell = installShellDouble({
    label: "settings",
    commands: {
      begin_shortcut_recording: null,
      end_shortcut_recording: null,
      clear_shortcuts: null,
      enable_shortcuts: null,
      save_summon_shortcut: null,
      get_summon_shortcut: "Ctrl+Alt+Q",
      save_snipe_shortcut: null,
      get_snipe_shortcut: "Ctrl+Alt+S",
      update_shortcuts: null,
    },
  });
});
afterEach(() => shell.uninstall());

function Recorders({ onKey }: { onKey?: (e: React.KeyboardEvent) => void }) {
  const summon = useAppStore((s) => s.summonShortcut);
  const snipe = useAppStore((s) => s.snipeShortcut);
  return (
    <div onKeyDown={onKey} tabIndex={-1} data-testid="page">
      <input aria-label="other field" />
      <ShortcutRecorder
        label="Summon Ghost"
        initialValue={summon}
        defaultValue="Ctrl+Alt+Z"
        onSave={(s) => useAppStore.getState().setSummonShortcut(s)}
        recorderId="summon"
      />
      <ShortcutRecorder
        label="Screen Snipe"
        initialValue={snipe}
        defaultValue="Ctrl+Alt+S"
        onSave={(s) => useAppStore.getState().setSnipeShortcut(s)}
        recorderId="snipe"
      />
    </div>
  );
}

const key = (type: "keyDown" | "keyUp", k: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) =>
  act(async () => {
    fireEvent[type](screen.getByLabelText("other field"), { key: k, ...mods });
  });

const caps = (recorder: string) =>
  Array.from(document.querySelectorAll(`[data-recorder="${recorder}"] kbd`)).map((k) => k.textContent);

describe("ShortcutRecorder", () => {
  it("begins, clears, records with the fixed modifier order, ends, saves, reads back and registers", async () => {
    render(<Recorders />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Summon Ghost" })));
    expect(screen.getByText("Press combination...")).toBeInTheDocument();
    expect(screen.getByText("Press keys or ESC to cancel")).toBeInTheDocument();

    await key("keyDown", "Shift", { shiftKey: true });
    expect(caps("summon")).toEqual(["Shift"]);
    await key("keyDown", "Control", { shiftKey: true, ctrlKey: true });
    expect(caps("summon")).toEqual(["Ctrl", "Shift"]);
    await key("keyUp", "Shift", { ctrlKey: true });
    expect(caps("summon")).toEqual(["Ctrl"]);
    await key("keyDown", "a", { shiftKey: true, ctrlKey: true });
    await act(() => flush());

    expect(order()).toEqual([
      "begin_shortcut_recording",
      "clear_shortcuts",
      "end_shortcut_recording",
      "save_summon_shortcut",
      "get_summon_shortcut",
      "save_summon_shortcut",
      "update_shortcuts",
    ]);
    expect(shell.callsOf("save_summon_shortcut")[0]).toEqual({ shortcut: "Ctrl+Shift+A" });
    expect(shell.callsOf("update_shortcuts")[0]).toMatchObject({ summon: "Ctrl+Shift+A", snipe: "Ctrl+Alt+S", translateScreen: "Ctrl+Alt+T" });
    expect(getActiveRecorderId()).toBeNull();
  });

  it("records digits, function keys and bare letters by their key value in capitals", async () => {
    shell.handle("get_summon_shortcut", () => shell.callsOf("save_summon_shortcut").at(-1)?.shortcut);
    render(<Recorders />);
    for (const [k, mods, text] of [
      ["1", { ctrlKey: true, altKey: true }, "Ctrl+Alt+1"],
      ["F5", { ctrlKey: true }, "Ctrl+F5"],
      ["z", {}, "Z"],
      ["k", { metaKey: true, altKey: true }, "Alt+Win+K"],
    ] as const) {
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Summon Ghost" })));
      await key("keyDown", k, mods);
      await act(() => flush());
      expect(shell.callsOf("save_summon_shortcut")[0]).toEqual({ shortcut: text });
      shell.calls.length = 0;
    }
  });

  it("Escape cancels without saving, re-registers, and never reaches the page's own keys", async () => {
    const pageKeys = vi.fn();
    render(<Recorders onKey={pageKeys} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Summon Ghost" })));
    await key("keyDown", "Control", { ctrlKey: true });
    await key("keyDown", "Escape");
    await act(() => flush());
    expect(order()).toEqual(["begin_shortcut_recording", "clear_shortcuts", "end_shortcut_recording", "enable_shortcuts"]);
    expect(pageKeys).not.toHaveBeenCalled();
    expect(caps("summon")).toEqual(["Ctrl", "Alt", "Z"]);

    // Not recording: Escape is the page's again.
    await key("keyDown", "Escape");
    expect(pageKeys).toHaveBeenCalledTimes(1);
  });

  it("starting another recorder returns the first to idle without a command", async () => {
    render(<Recorders />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Summon Ghost" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Screen Snipe" })));
    expect(caps("summon")).toEqual(["Ctrl", "Alt", "Z"]);
    expect(screen.getAllByText("REC")).toHaveLength(1);
    expect(getActiveRecorderId()).toBe("snipe");
    expect(order()).toEqual(["begin_shortcut_recording", "clear_shortcuts", "begin_shortcut_recording", "clear_shortcuts"]);
    await key("keyDown", "x", { altKey: true });
    await act(() => flush());
    expect(shell.callsOf("save_snipe_shortcut")[0]).toEqual({ shortcut: "Alt+X" });
    expect(shell.callsOf("save_summon_shortcut")).toEqual([]);
  });

  it("Reset shows only while the value differs from its default and never while recording", async () => {
    useAppStore.setState({ summonShortcut: "Ctrl+Alt+Q" });
    render(<Recorders />);
    const summon = () => document.querySelector('[data-recorder="summon"]')!;
    expect(summon().querySelector('[title="Reset to default"]')).not.toBeNull();
    expect(document.querySelector('[data-recorder="snipe"] [title="Reset to default"]')).toBeNull();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Summon Ghost" })));
    expect(summon().querySelector('[title="Reset to default"]')).toBeNull();
    await key("keyDown", "Escape");
    await act(async () => fireEvent.click(summon().querySelector('[title="Reset to default"]')!));
    await act(() => flush());
    expect(shell.callsOf("save_summon_shortcut")[0]).toEqual({ shortcut: "Ctrl+Alt+Z" });
    expect(shell.callsOf("begin_shortcut_recording")).toHaveLength(1);
  });
});
