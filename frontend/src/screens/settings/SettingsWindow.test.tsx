import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, installFakeBackend, pickLanguage, resetStore } from "../../test/helpers";
import { useAppStore } from "../../store/appStore";
import { describeWindowsOcrAvailability, SettingsWindow, showsHardwareAcceleration, WINDOWS_OCR_HINT } from "./SettingsWindow";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let shell: ShellDouble;
const store = () => useAppStore.getState();
const toasts = () => store().toasts.map((t) => `${t.type}:${t.message}`);

const SAVES = [
  "save_target_lang",
  "save_insight_lang",
  "save_translation_tone",
  "save_custom_prompt",
  "save_ocr_high_precision",
  "save_windows_ocr_enabled",
  "save_screen_capture_mode",
  "save_tts_rate",
  "save_keep_open",
  "save_ghost_always_on_top",
  "save_hardware_acceleration",
  "save_last_source_lang",
];

beforeEach(() => {
  resetStore();
  installFakeBackend();
  shell = installShellDouble({
    label: "settings",
    commands: {
      ...Object.fromEntries(SAVES.map((c) => [c, null])),
      "plugin:app|version": "0.8.9",
      "plugin:autostart|is_enabled": false,
      "plugin:autostart|enable": null,
      "plugin:autostart|disable": null,
      get_windows_ocr_availability: { available: true, languages: ["en-US", "fr-FR"] },
      get_local_tickets: [],
      close_window: null,
      hide_window: null,
      restart_app: null,
      open_updater: null,
      "plugin:window|scale_factor": 1,
      "plugin:window|outer_position": { x: 0, y: 0 },
      show_flyout: null,
      hide_flyout: null,
    },
  });
  // The page's own start-up is the store's business; here the store counts as loaded.
  useAppStore.setState({ isInitialized: true });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

async function mount() {
  render(<SettingsWindow />);
  await act(() => flush());
}
const click = (el: Element) => act(async () => void fireEvent.click(el));
const sw = (name: string) => screen.getByRole("switch", { name });
const picker = (card: string) => within(screen.getByRole("region", { name: card })).getByRole("button", { expanded: false });

describe("SettingsWindow", () => {
  it("shows the version, the autostart answer and the OCR packs", async () => {
    await mount();
    expect(screen.getByText("v0.8.9")).toBeInTheDocument();
    expect(sw("Launch on Startup")).toBeEnabled();
    expect(screen.getByTestId("ocr-availability")).toHaveTextContent("Available — en-US, fr-FR");
  });

  it("a failed version query shows v0.1.0", async () => {
    shell.fail("plugin:app|version", "no version");
    await mount();
    expect(screen.getByText("v0.1.0")).toBeInTheDocument();
  });

  it("each control invokes its save_ command with its argument", async () => {
    useAppStore.setState({ translationTone: "custom", windowsOcrEnabled: false });
    await mount();
    const steps: Array<[string, () => Promise<void>, Record<string, unknown>]> = [
      ["save_translation_tone", () => click(screen.getByRole("button", { name: "formal" })), { tone: "formal" }],
      ["save_ocr_high_precision", () => click(sw("High-Precision OCR (Cloud)")), { enabled: true }],
      ["save_windows_ocr_enabled", () => click(sw("Fast OCR Engine (Native Windows)")), { enabled: true }],
      ["save_screen_capture_mode", () => click(screen.getByRole("button", { name: /Full Screen \(no taskbar\)/ })), { mode: "work-area" }],
      ["save_keep_open", () => click(sw("Keep pelu Open")), { enabled: true }],
      ["save_ghost_always_on_top", () => click(sw("Always on Top")), { enabled: false }],
      ["save_hardware_acceleration", () => click(sw("Hardware Acceleration")), { enabled: false }],
      [
        "save_tts_rate",
        () => act(async () => void fireEvent.change(screen.getByRole("slider", { name: "Reading speed" }), { target: { value: "1.25" } })),
        { rate: 1.25 },
      ],
      [
        "save_insight_lang",
        () => pickLanguage(shell, picker("Insights & Suggestions"), "German"),
        { lang: "German" },
      ],
      [
        "save_target_lang",
        () => pickLanguage(shell, picker("Translation"), "Japanese"),
        { lang: "Japanese" },
      ],
    ];
    // Custom tone first, while the tone is still "custom".
    await act(async () => void fireEvent.change(screen.getByLabelText("Custom Tone"), { target: { value: "Pirate" } }));
    await act(() => flush());
    expect(shell.callsOf("save_custom_prompt")).toEqual([{ prompt: "Pirate" }]);
    expect(screen.getByTestId("tone-counter")).toHaveTextContent("6/20");
    for (const [cmd, step, args] of steps) {
      await step();
      await act(() => flush());
      expect(shell.callsOf(cmd), cmd).toEqual([args]);
    }
    expect(screen.getByTestId("tts-rate")).toHaveTextContent("1.25×");
    expect(toasts().filter((t) => t.startsWith("error"))).toEqual([]);
  });

  it("keeps every character of the custom tone typed during slow saves, at most 20", async () => {
    useAppStore.setState({ translationTone: "custom" });
    const releases: Array<() => void> = [];
    shell.handle("save_custom_prompt", () => new Promise<null>((done) => releases.push(() => done(null))));
    await mount();
    const field = screen.getByLabelText("Custom Tone") as HTMLInputElement;
    expect(field.maxLength).toBe(20);
    let typed = "";
    for (const ch of "Gen-Z") {
      typed += ch;
      await act(async () => void fireEvent.change(field, { target: { value: typed } }));
    }
    while (releases.length) {
      await act(async () => releases.shift()!());
      await act(() => flush());
    }
    expect(shell.callsOf("save_custom_prompt").at(-1)).toEqual({ prompt: "Gen-Z" });
    expect(store().customPrompt).toBe("Gen-Z");
    expect(field.value).toBe("Gen-Z");

    // Another tone hides the field but keeps the prompt.
    await click(screen.getByRole("button", { name: "casual" }));
    expect(screen.queryByLabelText("Custom Tone")).toBeNull();
    expect(store().customPrompt).toBe("Gen-Z");
  });

  it("a target equal to the source switches to the first other recent language", async () => {
    useAppStore.setState({ sourceLang: "Spanish", recentTargetLangs: ["Spanish", "German", "French"] });
    await mount();
    await pickLanguage(shell, picker("Translation"), "Spanish");
    expect(toasts()).toContain("info:Can't translate Spanish to itself — switched target to German instead.");
    expect(shell.callsOf("save_target_lang")).toEqual([{ lang: "German" }]);
    expect(screen.getByTestId("auto-saved")).toHaveTextContent("Preferences Auto-Saved");
  });

  it("the hardware-acceleration notice follows the value remembered at the first toggle", async () => {
    await mount();
    const notice = () => screen.queryByText(/Restart pelu to apply/);
    await click(sw("Hardware Acceleration"));
    expect(notice()).not.toBeNull();
    await click(sw("Hardware Acceleration"));
    expect(notice()).toBeNull();
    await click(sw("Hardware Acceleration"));
    expect(notice()).not.toBeNull();
    shell.fail("restart_app", "cannot restart");
    await click(screen.getByRole("button", { name: "Restart now" }));
    await act(() => flush());
    expect(toasts()).toContain("error:Restart failed: cannot restart");
  });

  it("start with the system: enable, toast, read back; a failure toasts", async () => {
    await mount();
    let enabled = false;
    shell.handle("plugin:autostart|enable", () => void (enabled = true));
    shell.handle("plugin:autostart|is_enabled", () => enabled);
    await click(sw("Launch on Startup"));
    await act(() => flush());
    expect(sw("Launch on Startup")).toHaveAttribute("aria-checked", "true");
    expect(toasts()).toContain("success:Startup launch enabled");
    shell.fail("plugin:autostart|disable", "denied");
    await click(sw("Launch on Startup"));
    await act(() => flush());
    expect(toasts()).toContain("error:Startup config failed");
    expect(sw("Launch on Startup")).toBeEnabled();
  });

  it("the fast OCR switch is off and disabled without an installed language", async () => {
    useAppStore.setState({ windowsOcrEnabled: true });
    shell.handle("get_windows_ocr_availability", { available: false, languages: [] });
    await mount();
    expect(sw("Fast OCR Engine (Native Windows)")).toBeDisabled();
    expect(sw("Fast OCR Engine (Native Windows)")).toHaveAttribute("aria-checked", "false");
    expect(screen.getByTestId("ocr-availability")).toHaveTextContent("No Windows OCR pack installed");
  });

  it("Check for Updates opens the updater; Done closes; Escape hides", async () => {
    await mount();
    await click(screen.getByRole("button", { name: "Check for Updates" }));
    await act(() => flush());
    expect(shell.callsOf("open_updater")).toHaveLength(1);
    expect(screen.getByText(/^Last checked: /)).toBeInTheDocument();
    await click(screen.getByRole("button", { name: "Done" }));
    expect(shell.callsOf("close_window")).toHaveLength(1);
    fireEvent.keyDown(document.querySelector('[data-screen="SettingsWindow"]')!, { key: "Escape" });
    expect(shell.callsOf("hide_window")).toHaveLength(1);
    // With the focus fallen to the page body the key still reaches the window.
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(shell.callsOf("hide_window")).toHaveLength(2);
  });

  it("the support form keeps its text on Cancel and sends nothing blank", async () => {
    await mount();
    await click(screen.getByRole("button", { name: "Send Message" }));
    const text = screen.getByLabelText("Message");
    fireEvent.change(text, { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Send to Dev" })).toBeDisabled();
    fireEvent.change(text, { target: { value: "It crashed" } });
    await click(screen.getByRole("button", { name: "Cancel" }));
    await click(screen.getByRole("button", { name: "Send Message" }));
    expect(screen.getByLabelText("Message")).toHaveValue("It crashed");
  });

  it("the sign-in button waits for the user and clears when one arrives", async () => {
    let signIn = () => undefined as unknown;
    useAppStore.setState({ signInWithGoogle: () => new Promise<boolean>((done) => (signIn = () => done(true))) });
    await mount();
    await click(screen.getByRole("button", { name: /Continue with Google/ }));
    expect(screen.getByRole("button", { name: /Auth\.\.\./ })).toBeDisabled();
    act(() => useAppStore.setState({ user: { id: "u1", email: "jane@example.org" } as never, userName: "Jane" }));
    expect(screen.getByText("Jane")).toBeInTheDocument();
    expect(screen.getByTestId("user-email")).toHaveAttribute("title", "Show");
    signIn();
  });
});

describe("a failed sign-in", () => {
  const URL_REPLY = { data: { url: "https://backend.test/auth/v1/authorize?provider=google" }, error: null };
  it.each([
    ["the backend refuses", { data: { url: null }, error: new Error("Failed to fetch") }, null],
    ["no URL comes back", { data: { url: null }, error: null }, null],
    ["the browser cannot be opened", URL_REPLY, "no browser"],
  ])("brings the button back at once when %s", async (_name, reply, openerError) => {
    const fake = installFakeBackend();
    (fake.client.auth as unknown as Record<string, unknown>).signInWithOAuth = async () => reply;
    if (openerError) shell.fail("plugin:opener|open_url", openerError);
    else shell.handle("plugin:opener|open_url", null);
    await mount();
    await click(screen.getByRole("button", { name: /Continue with Google/ }));
    await act(() => flush());
    expect(screen.getByRole("button", { name: /Continue with Google/ })).toBeEnabled();
    expect(store().toasts.map((t) => t.type)).toEqual(["error"]);
  });
});

describe("describeWindowsOcrAvailability", () => {
  const tags = (n: number) => Array.from({ length: n }, (_, i) => `l${i}`);
  it.each([
    [null, { kind: "probing" }],
    [{ available: true, languages: tags(11) }, { kind: "available", packsLabel: tags(8).join(", ") + " +3" }],
    [{ available: true, languages: tags(8) }, { kind: "available", packsLabel: tags(8).join(", ") }],
    [{ available: true, languages: [] }, { kind: "missing", hint: WINDOWS_OCR_HINT }],
    [{ available: false, languages: ["en-US"] }, { kind: "missing", hint: WINDOWS_OCR_HINT }],
  ])("%j", (reply, expected) => {
    expect(describeWindowsOcrAvailability(reply)).toEqual(expected);
  });
  it("hardware acceleration applies to the desktop web views", () => {
    expect(showsHardwareAcceleration("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe(true);
    expect(showsHardwareAcceleration("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toBe(true);
    expect(showsHardwareAcceleration("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)")).toBe(false);
  });
});
