import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { DEEP_LINK_EVENT } from "../shell";
import { installFakeBackend, resetStore } from "../test/helpers";
import { useAppStore } from "../store/appStore";
import { AppRoot, WELCOME_TOAST } from "./AppRoot";
import { ErrorBoundary } from "./ErrorBoundary";
import { copiedErrorDetails, crashReportMailto } from "./ErrorFallbackView";
import { showFatalErrorPage } from "./FatalErrorPage";
import { LoaderSpinner } from "./LoaderSpinner";
import { ToastStack } from "./ToastStack";

let shell: ShellDouble | null = null;

function startShell(label: string) {
  shell = installShellDouble({
    label,
    commands: { get_hardware_id: "hw", show_main_window: null, "plugin:updater|check": null, open_updater: null },
  });
  return shell;
}

// Animation frames that run only when the test says so.
let frames: Map<number, FrameRequestCallback>;
function runFrames() {
  const pending = [...frames.entries()];
  frames.clear();
  pending.forEach(([, cb]) => cb(0));
}

beforeEach(() => {
  resetStore();
  localStorage.clear();
  installFakeBackend();
  frames = new Map();
  let next = 1;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    frames.set(next, cb);
    return next++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});

afterEach(() => {
  cleanup();
  shell?.uninstall();
  shell = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const flushAsync = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

describe("AppRoot", () => {
  it("main: loads settings, checks for updates, welcomes, and shows itself after two frames", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const s = startShell("main");
    render(<AppRoot />);
    await flushAsync();
    expect(document.querySelector('[data-screen="GhostWindow"]')).not.toBeNull();
    expect(s.callsOf("get_hardware_id")).toHaveLength(1);
    expect(s.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(s.callsOf("show_main_window")).toHaveLength(0);
    act(runFrames);
    expect(s.callsOf("show_main_window")).toHaveLength(0);
    act(runFrames);
    expect(s.callsOf("show_main_window")).toHaveLength(1);
    expect(useAppStore.getState().toasts).toEqual([]);
    act(() => void vi.advanceTimersByTime(1000));
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual([WELCOME_TOAST]);
  });

  it.each([
    ["settings", "SettingsWindow", true],
    ["history", "HistoryWindow", true],
    ["sniper", "SnipeOverlay", false],
    ["screen-translate", "ScreenTranslateOverlay", false],
    ["updater", "UpdaterWindow", false],
    ["flyout", "FlyoutWindow", false],
  ])("%s shows %s", async (label, screenName, loads) => {
    const s = startShell(label);
    render(<AppRoot />);
    await flushAsync();
    act(runFrames);
    act(runFrames);
    expect(document.querySelector(`[data-screen="${screenName}"]`)).not.toBeNull();
    expect(s.callsOf("get_hardware_id")).toHaveLength(loads ? 1 : 0);
    expect(s.callsOf("show_main_window")).toEqual([]);
    // The updater window's own check is its screen's, not the frame's start-up.
    expect(s.callsOf("plugin:updater|check")).toHaveLength(label === "updater" ? 1 : 0);
    expect(s.listeners(DEEP_LINK_EVENT)).toBe(0);
  });

  it("an unknown label shows only the toast layer and loads nothing", async () => {
    const s = startShell("stranger");
    const { container } = render(<AppRoot />);
    await flushAsync();
    expect(container.querySelector("[data-screen]")).toBeNull();
    expect(screen.getByTestId("toast-stack")).toBeInTheDocument();
    expect(s.calls.filter((c) => !c.cmd.startsWith("plugin:event"))).toEqual([]);
  });

  it("without the shell it behaves as the main window", async () => {
    render(<AppRoot />);
    await flushAsync();
    expect(document.querySelector('[data-screen="GhostWindow"]')).not.toBeNull();
  });

  it("hands every deep link to the store, from both listeners", async () => {
    const s = startShell("main");
    const seen: string[] = [];
    useAppStore.setState({ processDeepLink: async (url: string) => void seen.push(url) });
    render(<AppRoot />);
    await flushAsync();
    s.emit(DEEP_LINK_EVENT, ["pelu://a", "pelu://b"]);
    s.emit("deep-link-received", "pelu://c");
    expect(seen).toEqual(["pelu://a", "pelu://b", "pelu://c"]);
  });

  it("leaves no deep-link listener behind when torn down before registering finished", async () => {
    const s = startShell("main");
    let release: () => void = () => undefined;
    const gate = new Promise<null>((resolve) => (release = () => resolve(null)));
    s.handle("plugin:event|listen", () => gate);
    const { unmount } = render(<AppRoot />);
    unmount();
    release();
    await flushAsync();
    expect(s.listeners(DEEP_LINK_EVENT)).toBe(0);
    expect(s.listeners("deep-link-received")).toBe(0);
  });

  it("logs a failed deep-link registration and goes on", async () => {
    const s = startShell("main");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    s.fail("plugin:event|listen", "denied");
    render(<AppRoot />);
    await flushAsync();
    expect(error).toHaveBeenCalledWith("Failed to setup deep link listeners:", "denied");
    expect(document.querySelector('[data-screen="GhostWindow"]')).not.toBeNull();
  });

  it("tear-down before the frames ran cancels them", async () => {
    const s = startShell("main");
    const { unmount } = render(<AppRoot />);
    await flushAsync();
    unmount();
    runFrames();
    runFrames();
    expect(s.callsOf("show_main_window")).toEqual([]);
  });
});

describe("crash view and toasts", () => {
  function Thrower(): never {
    throw new Error("render failed <b>bold</b>");
  }

  it("a screen that throws shows the crash view while toasts still work", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <>
        <ToastStack />
        <ErrorBoundary>
          <Thrower />
        </ErrorBoundary>
      </>,
    );
    expect(screen.getByText("Kalm Connection Lost")).toBeInTheDocument();
    expect(screen.getByText("render failed <b>bold</b>")).toBeInTheDocument();
    expect(screen.getByText("Stack Trace")).toBeInTheDocument();
    act(() => useAppStore.getState().addToast("still here", "warning"));
    expect(screen.getByText("still here")).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(screen.queryByText("still here")).toBeNull();
  });

  it("a toast draws the paths it names as written and the rest in its capitals", () => {
    render(<ToastStack />);
    const folder = "/home/Ann/My Files/.config";
    act(() => useAppStore.getState().addToast(`the folder ${folder} is full; ${folder} again`, "error", [folder]));
    const status = screen.getByRole("status");
    const paths = [...status.querySelectorAll(".normal-case")].map((e) => e.textContent);
    expect(paths).toEqual([folder, folder]);
    expect(status.textContent).toBe(`the folder ${folder} is full; ${folder} again`);
    expect(status.querySelector(".uppercase")?.textContent).toBe(status.textContent);
    act(() => useAppStore.getState().addToast("no path here", "info"));
    expect(screen.getAllByRole("status")[1].querySelector(".normal-case")).toBeNull();
  });

  it("Send Report sends a crash report with the switch, and says how it went", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const backend = installFakeBackend();
    shell = installShellDouble({ label: "main", commands: { "plugin:app|version": "0.8.9", add_ticket_history_entry: null } });
    render(
      <ErrorBoundary>
        <Thrower />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByText("Send Report"));
    await flushAsync();
    expect(screen.getByText("Report sent")).toBeInTheDocument();
    const body = backend.functionCalls[0].body as Record<string, unknown>;
    expect(body.type).toBe("Crash");
    expect(String(body.message).startsWith("render failed <b>bold</b>\n\n")).toBe(true);
    expect("logs" in body).toBe(false);

    backend.functionReply = { data: null, error: new Error("offline") };
    fireEvent.click(screen.getByText("Send Report"));
    await flushAsync();
    expect(screen.getByText("Failed to send")).toBeInTheDocument();
  });

  it("builds the copied details and the e-mail", () => {
    expect(copiedErrorDetails("m", "")).toBe("Error: m\n\nStack Trace:\nNo stack trace available");
    const mail = new URL(crashReportMailto("bad & worse", "at f"));
    expect(mail.protocol).toBe("mailto:");
    expect(mail.searchParams.get("subject")).toBe("Pelu Crash Report");
    expect(mail.searchParams.get("body")).toBe("Hello,\n\nI encountered a crash in Pelu.\n\nError: bad & worse\n\nStack:\nat f");
  });

  it("the fatal page shows markup literally", () => {
    document.body.innerHTML = '<div id="root"><p>old</p></div>';
    showFatalErrorPage('<img src=x onerror="alert(1)">');
    expect(document.querySelector("#root p")).toBeNull();
    expect(document.querySelector("#root img")).toBeNull();
    expect(screen.getByTestId("fatal-message").textContent).toBe('<img src=x onerror="alert(1)">');
    expect(screen.getByText("Restart Kalm")).toBeInTheDocument();
  });

  it("the spinner is still without hardware acceleration", () => {
    useAppStore.setState({ hardwareAcceleration: false });
    const { container } = render(<LoaderSpinner />);
    expect(container.querySelector(".animate-ping, .animate-pulse")).toBeNull();
    act(() => useAppStore.setState({ hardwareAcceleration: true }));
    expect(container.querySelector(".animate-ping")).not.toBeNull();
  });
});
