import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { resetStore } from "../../test/helpers";
import { describeUpdateError, formatBytes, nextProgress } from "./updater";
import { UpdaterWindow } from "./UpdaterWindow";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let shell: ShellDouble;
const MiB = 1_048_576;
const state = () => document.querySelector('[data-screen="UpdaterWindow"]')!.getAttribute("data-state");
const line = () => screen.getByTestId("updater-line").textContent;
const tick = () => act(() => vi.advanceTimersByTimeAsync(0));

interface Pending<T> {
  resolve(v: T): void;
  reject(e: unknown): void;
}
function deferred<T>() {
  const list: Pending<T>[] = [];
  const handler = () => new Promise<T>((resolve, reject) => list.push({ resolve, reject }));
  return { list, handler };
}

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  shell = installShellDouble({
    label: "updater",
    commands: {
      "plugin:app|version": "0.8.9",
      "plugin:updater|check": null,
      "plugin:process|restart": null,
      close_window: null,
      minimize_window: null,
    },
  });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

describe("UpdaterWindow", () => {
  it("steps through checking, ready, downloading, installing and relaunching", async () => {
    shell.handle("plugin:updater|check", { version: "0.9.0", currentVersion: "0.8.9" });
    const download = deferred<null>();
    shell.handle("plugin:updater|download_and_install", download.handler);
    render(<UpdaterWindow />);
    expect(state()).toBe("checking");
    expect(line()).toBe("Please wait…");
    await tick();
    expect(state()).toBe("ready");
    expect(line()).toBe("Version v0.9.0 · Ready to install");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "UPDATE NOW" })));
    await tick();
    expect(state()).toBe("downloading");
    act(() => shell.emit("updater-download-progress", { event: "Started", data: { contentLength: 3 * MiB } }));
    act(() => shell.emit("updater-download-progress", { event: "Progress", data: { chunkLength: 512 * 1024 } }));
    expect(screen.getByTestId("updater-progress")).toHaveTextContent("512 KB / 3.0 MB17%");
    act(() => shell.emit("updater-download-progress", { event: "Progress", data: { chunkLength: MiB } }));
    expect(screen.getByTestId("updater-progress")).toHaveTextContent("1.5 MB / 3.0 MB50%");
    act(() => shell.emit("updater-download-progress", { event: "Finished" }));

    // A check asked for meanwhile changes nothing and starts nothing.
    act(() => shell.emit("trigger-update-check"));
    await tick();
    expect(state()).toBe("downloading");
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);

    await act(async () => download.list[0].resolve(null));
    await tick();
    expect(state()).toBe("installing");
    expect(screen.getByTestId("updater-progress")).toHaveTextContent("Finalizing…100%");
    act(() => shell.emit("trigger-update-check"));
    await act(() => vi.advanceTimersByTimeAsync(800));
    expect(state()).toBe("relaunching");
    expect(screen.getByText("Almost there!")).toBeInTheDocument();
    expect(shell.callsOf("plugin:process|restart")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(shell.callsOf("plugin:process|restart")).toHaveLength(1);
    expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(1);
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("a trigger while ready starts a new check and hides the button until its answer", async () => {
    const checks = deferred<unknown>();
    shell.handle("plugin:updater|check", checks.handler);
    render(<UpdaterWindow />);
    await tick();
    await act(async () => checks.list[0].resolve({ version: "0.9.0" }));
    await tick();
    expect(screen.getByRole("button", { name: "UPDATE NOW" })).toBeInTheDocument();
    act(() => shell.emit("trigger-update-check"));
    await tick();
    expect(state()).toBe("checking");
    expect(screen.queryByRole("button", { name: "UPDATE NOW" })).toBeNull();
    await act(async () => checks.list[1].resolve(null));
    await tick();
    expect(state()).toBe("upToDate");
    expect(line()).toBe("v0.8.9 is the latest version.");
  });

  it("drops the late answer of a superseded check", async () => {
    const checks = deferred<unknown>();
    shell.handle("plugin:updater|check", checks.handler);
    render(<UpdaterWindow />);
    await tick();
    act(() => shell.emit("trigger-update-check"));
    await tick();
    expect(checks.list).toHaveLength(2);
    await act(async () => checks.list[1].resolve(null));
    await tick();
    expect(state()).toBe("upToDate");
    await act(async () => checks.list[0].resolve({ version: "0.9.0" }));
    await tick();
    expect(state()).toBe("upToDate");
  });

  it("a failed check offers Retry, which starts over with the counts at 0; Close closes", async () => {
    shell.fail("plugin:updater|check", "error sending request: connect refused");
    shell.fail("plugin:app|version", "no version");
    render(<UpdaterWindow />);
    await tick();
    expect(state()).toBe("error");
    expect(screen.getByText("Update Failed")).toBeInTheDocument();
    expect(line()).toBe("Network error. Check your connection and try again.");
    shell.handle("plugin:updater|check", null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry" })));
    await tick();
    expect(state()).toBe("upToDate");
    expect(line()).toBe("Pelu is already at the latest version.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Close" })));
    expect(shell.callsOf("close_window")).toHaveLength(1);
  });

  it("a failed download shows the mapped message", async () => {
    shell.handle("plugin:updater|check", { version: "0.9.0" });
    shell.fail("plugin:updater|download_and_install", "minisign: signature does not verify");
    render(<UpdaterWindow />);
    await tick();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "UPDATE NOW" })));
    await tick();
    expect(state()).toBe("error");
    expect(line()).toBe("Update signature verification failed. Contact support.");
  });
});

describe("describeUpdateError", () => {
  it.each([
    ["could not connect to host", "Network error. Check your connection and try again."],
    ["fetch failed", "Network error. Check your connection and try again."],
    ["HTTP 401", "Update server access denied. Try again later."],
    ["Unauthorized", "Update server access denied. Try again later."],
    ["404 and a bad signature", "Update file not found on server. Try again later."],
    ["Not Found", "Update file not found on server. Try again later."],
    ["could not verify the file", "Update signature verification failed. Contact support."],
    ["invalid JSON at line 1", "Update manifest is malformed. Try again later."],
    ["failed to deserialize the manifest", "Update manifest is malformed. Try again later."],
    ["NETWORK DOWN", "NETWORK DOWN"],
    ["disk full", "disk full"],
  ])("%j", (text, message) => {
    expect(describeUpdateError(text)).toBe(message);
  });
  it("cuts a long unmatched text to 120 characters and an ellipsis", () => {
    expect(describeUpdateError("z".repeat(200))).toBe("z".repeat(120) + "…");
    expect(describeUpdateError(new Error("disk full"))).toBe("disk full");
  });
});

describe("formatBytes and progress", () => {
  it.each([
    [0, "0 B"],
    [512 * 1024, "512 KB"],
    [1500, "1 KB"],
    [MiB, "1.0 MB"],
    [13_002_342, "12.4 MB"],
  ])("%d -> %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("without a size the percentage stays 0 until Finished", () => {
    let p = nextProgress({ percent: 0, downloaded: 0, total: 0 }, { event: "Started", data: {} });
    p = nextProgress(p, { event: "Progress", data: { chunkLength: 4096 } });
    expect(p).toEqual({ percent: 0, downloaded: 4096, total: 0 });
    p = nextProgress(p, { event: "Finished" });
    expect(p.percent).toBe(100);
    p = nextProgress({ percent: 0, downloaded: 0, total: 10 }, { event: "Progress", data: { chunkLength: 50 } });
    expect(p.percent).toBe(100);
  });
});
