import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { setHostedBackend } from "../../lib/ai";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { useAppStore } from "../../store/appStore";
import { flush, installFakeBackend, resetStore } from "../../test/helpers";
import { GhostWindow } from "./GhostWindow";

let shell: ShellDouble;
const toasts = () => useAppStore.getState().toasts.map((t) => t.message);

beforeEach(() => {
  resetStore();
  localStorage.clear();
  shell = installShellDouble({
    label: "main",
    commands: {
      get_sticky_state: false,
      toggle_sticky: true,
      hide_window: null,
      open_settings: null,
      add_to_local_history: null,
      save_target_lang: null,
      save_source_lang: null,
      save_last_source_lang: null,
      save_translation_tone: null,
      "plugin:window|scale_factor": 1,
      "plugin:window|outer_position": { x: 10, y: 20 },
      "plugin:window|inner_size": { width: 520, height: 500 },
      "plugin:window|set_size": null,
      show_flyout: null,
      hide_flyout: null,
      translate_text: JSON.stringify({
        translation: "le chat noir",
        hazard_level: "high",
        hazard_reason: "Could offend",
        keywords: [{ word: "chat", definition: "cat", synonyms: ["minou"] }],
      }),
    },
  });
  installFakeBackend();
  setHostedBackend({ supabaseUrl: "https://backend.test", supabaseAnonKey: "anon" });
  useAppStore.setState({ sourceLang: "Auto", targetLang: "French", recentTargetLangs: ["French", "English", "Spanish"] });
});

afterEach(() => {
  shell.uninstall();
  setHostedBackend(null);
});

async function mount() {
  const view = render(<GhostWindow />);
  await act(() => flush());
  return view;
}

const input = () => screen.getByLabelText("Text to translate") as HTMLTextAreaElement;

async function type(text: string) {
  await act(async () => fireEvent.change(input(), { target: { value: text } }));
}

describe("GhostWindow", () => {
  it("translates on Enter and shows keywords, the hazard notice and the high-risk rules", async () => {
    await mount();
    await type("the black cat");
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    await act(() => flush());
    expect(shell.callsOf("translate_text")[0]).toMatchObject({ text: "the black cat", targetLang: "French" });
    expect(screen.getByText("chat")).toHaveAttribute("data-keyword", "chat");
    const notice = screen.getByTestId("hazard-notice");
    expect(notice).toHaveTextContent("High Cultural Risk");
    expect(within(notice).getByText("Could offend")).toHaveClass("italic");
    expect(screen.getByLabelText("Suggestions")).toBeDisabled();
    expect(screen.getByLabelText("Suggestions")).toHaveAttribute("title", "Disabled for high-risk content");
    expect(screen.getByTestId("hazard-dot")).toHaveClass("bg-rose-500");
  });

  it("shows the counter near the limit and the overflow struck through", async () => {
    await mount();
    await type("x".repeat(40000));
    expect(screen.getByTestId("char-counter")).toHaveTextContent("40000/50000");
    expect(screen.queryByText("Limit Exceeded")).toBeNull();
    await type("x".repeat(50000) + "y".repeat(250));
    expect(screen.getByTestId("char-counter")).toHaveClass("text-rose-400");
    expect(screen.getByText("Limit Exceeded")).toBeInTheDocument();
    expect(screen.getByText("y".repeat(200) + "...")).toHaveClass("line-through");
  });

  it("Escape closes the drawer first, then hides the panel with the pin released", async () => {
    shell.handle("explain_text", JSON.stringify({ explanation: "**Because**" }));
    await mount();
    await act(async () => fireEvent.click(screen.getByTitle("Pin (keep open)")));
    expect(screen.getByTitle("Unpin (auto-hide on outside click)")).toBeInTheDocument();
    await type("hello");
    await act(async () => fireEvent.click(screen.getByText("Explain")));
    await act(() => flush());
    expect(screen.getByRole("complementary", { name: "Kalm insight" })).toHaveTextContent("Because");
    const root = document.querySelector("main")!;
    await act(async () => fireEvent.keyDown(root, { key: "Escape" }));
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(shell.callsOf("hide_window")).toHaveLength(0);
    await act(async () => fireEvent.keyDown(root, { key: "Escape" }));
    expect(shell.callsOf("hide_window")).toHaveLength(1);
    expect(screen.getByTitle("Pin (keep open)")).toBeInTheDocument();
  });

  it("Backspace in an empty input clears the translation", async () => {
    await mount();
    await type("the black cat");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Translate" })));
    await act(() => flush());
    await type("");
    await act(async () => fireEvent.keyDown(input(), { key: "Backspace" }));
    expect(screen.queryByText("chat")).toBeNull();
    expect(screen.getByText("Insight will appear here...")).toBeInTheDocument();
  });

  it("asks for a menu flyout sized to its items at the pointer", async () => {
    await mount();
    await act(async () => fireEvent.contextMenu(input(), { clientX: 40, clientY: 60 }));
    await act(() => flush());
    const [call] = shell.callsOf("show_flyout");
    expect(call).toMatchObject({ x: 50, y: 80, width: 170, height: 74 });
    expect((call.payload as { items: Array<{ action: string }> }).items.map((i) => i.action)).toEqual(["paste"]);
    expect(call.payload).toMatchObject({ kind: "menu", showSettings: true });
  });

  it("switches the target away from the source language with a toast", async () => {
    useAppStore.setState({ sourceLang: "French", targetLang: "German" });
    await mount();
    await type("Bonjour");
    const pickers = screen.getAllByRole("button", { name: /German|French/ }).filter((b) => b.getAttribute("aria-haspopup"));
    await act(async () => fireEvent.click(pickers[1]));
    await act(() => flush());
    const reqId = (shell.callsOf("show_flyout")[0].payload as { reqId: string }).reqId;
    await act(async () => shell.emit("flyout-select", { reqId, value: "French" }));
    await act(() => flush(10));
    expect(useAppStore.getState().targetLang).toBe("English");
    expect(toasts()).toContain("Can't translate French to itself — switched target to English instead.");
    expect(shell.callsOf("translate_text").at(-1)).toMatchObject({ sourceLang: "French", targetLang: "English" });
  });

  it("shows Refine and Cached for a translation from the history, and Refine asks again", async () => {
    useAppStore.setState({
      history: [{ id: "1", source_text: "hello", translated_text: "bonjour", target_lang: "French", tone: "natural", created_at: "a" }],
    });
    await mount();
    await type("hello");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Translate" })));
    expect(screen.getByText("Cached")).toBeInTheDocument();
    expect(shell.callsOf("translate_text")).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Refine" })));
    await act(() => flush());
    expect(shell.callsOf("translate_text")).toHaveLength(1);
  });

  it("marks reduced effects and a kept-open panel", async () => {
    useAppStore.setState({ hardwareAcceleration: false, keepGhostOpen: true });
    await mount();
    expect(document.querySelector("main")).toHaveAttribute("data-gpu", "off");
    const pin = screen.getByTitle("Kept open (Settings)");
    expect(pin).toBeDisabled();
    expect(pin).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByTestId("network-dot").className).not.toMatch(/animate/);
  });

  it("resizes the window to its content", async () => {
    await mount();
    await type("hello");
    await act(async () => {
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      await flush();
    });
    expect(shell.callsOf("plugin:window|set_size").at(-1)).toMatchObject({ value: { Logical: { width: 520, height: 450 } } });
  });

  it("measures the field again when the window gets its size", async () => {
    // Laid out in a window of no width, the placeholder's words each took a line.
    let natural = 640;
    await mount();
    Object.defineProperty(input(), "scrollHeight", { configurable: true, get: () => natural });
    await type("");
    await type(" ");
    expect(input().style.height).toBe("200px");
    natural = 40;
    await act(async () => window.dispatchEvent(new Event("resize")));
    expect(input().style.height).toBe("96px");
  });
});
