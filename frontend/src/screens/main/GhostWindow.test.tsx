import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { setHostedBackend } from "../../lib/ai";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { useAppStore } from "../../store/appStore";
import { flush, installFakeBackend, resetStore, setHistory } from "../../test/helpers";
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

  it("a second Enter while a translation loads starts the new one and drops the old answer", async () => {
    const held: Array<{ text: unknown; resolve: (v: unknown) => void }> = [];
    shell.handle("translate_text", (args: Record<string, unknown>) => new Promise((resolve) => held.push({ text: args.text, resolve })));
    await mount();
    await type("the black cat");
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    await act(() => flush());
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    await type("the white cat");
    await act(async () => fireEvent.keyDown(input(), { key: "Enter" }));
    await act(() => flush());
    expect(held.map((h) => h.text)).toEqual(["the black cat", "the white cat"]);
    await act(async () => held[1].resolve(JSON.stringify({ translation: "le chat blanc" })));
    await act(() => flush());
    await act(async () => held[0].resolve(JSON.stringify({ translation: "le chat noir" })));
    await act(() => flush());
    expect(screen.getByText("le chat blanc")).toBeInTheDocument();
    expect(screen.queryByText("le chat noir")).toBeNull();
    expect(screen.getByRole("button", { name: "Translate" })).toBeInTheDocument();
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
    // With the focus fallen to the page body the key still reaches the panel.
    await act(async () => fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(shell.callsOf("hide_window")).toHaveLength(2);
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
    setHistory(shell, [{ id: "1", source_text: "hello", translated_text: "bonjour", target_lang: "French", tone: "natural", created_at: "a" }]);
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

  it("sizes the window to its content as it changes, and back to the start's height", async () => {
    // A layout model of the panel, as the engine lays it out in a window of
    // the current size: the output section, the result area and the drawer
    // body stretch to fill the window; only their content has a height of its
    // own (24 px a line of 40 characters, 16 px of padding).
    const CHROME = 260;
    const INPUT = 100;
    const HEADER = 40;
    const size = { width: 520, height: 500 };
    shell.handle("plugin:window|inner_size", () => ({ ...size }));
    shell.handle("plugin:window|set_size", (args: Record<string, unknown>) => Object.assign(size, (args.value as { Logical: typeof size }).Logical));
    const ownHeight = (el: Element) => 16 + 24 * Math.ceil((el.textContent ?? "").length / 40);
    const contentOf = (box: Element) => Array.from(box.children).find((c) => c.tagName === "DIV" && !c.classList.contains("absolute"));
    const output = () => Math.max(120, size.height - CHROME - INPUT);
    const height = (el: HTMLElement): number => {
      if (el.matches("main")) return size.height;
      if (el.matches('[data-zone="input"]')) return INPUT;
      if (el.querySelector(':scope > [data-surface="output"]') || el.matches('[data-surface="output"]')) return output();
      if (el.matches("aside")) return INPUT + 12 + output();
      if (el.parentElement?.matches("aside") && !el.matches("[data-surface]")) return HEADER;
      if (el.matches('[data-surface="insight"]')) return INPUT + 12 + output() - HEADER;
      const box = el.parentElement;
      if (box?.matches("[data-surface]") && contentOf(box) === el) return ownHeight(el);
      return 0;
    };
    const offset = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return height(this);
    });
    const scroll = vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
      const box = this as HTMLElement;
      const content = box.matches("[data-surface]") ? contentOf(box) : undefined;
      return Math.max(height(box), content ? ownHeight(content) : 0);
    });
    let answer = "";
    let explanation = "";
    shell.handle("translate_text", () => JSON.stringify({ translation: answer }));
    shell.handle("explain_text", () => JSON.stringify({ explanation }));
    shell.handle("update_local_history_entry", null);
    const settle = () =>
      act(async () => {
        for (let i = 0; i < 3; i++) {
          await new Promise((r) => requestAnimationFrame(() => r(null)));
          await flush();
        }
      });
    const translate = (text: string, translation: string) => async () => {
      answer = translation;
      await type(text);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Translate" })));
    };
    const explain = (text: string) => async () => {
      explanation = text;
      await act(async () => fireEvent.click(screen.getByText("Explain")));
    };
    const closeDrawer = async () => void (await act(async () => fireEvent.click(screen.getByLabelText("Close insight"))));
    const long = "Une phrase assez longue pour une ligne. ".repeat(10);

    await mount();
    const steps: Array<[string, () => Promise<void>, number, number]> = [
      ["a fresh start", async () => undefined, 520, 480],
      ["a short translation", translate("hello", "bonjour"), 520, 480],
      ["a long translation", translate("a long text", long), 520, 360 + 16 + 24 * 10],
      ["the drawer open with a short explanation", explain("Because."), 880, 480],
      ["the drawer closed", closeDrawer, 520, 360 + 16 + 24 * 10],
      ["the drawer open again", explain("Because."), 880, 480],
      ["the drawer open with a long explanation", async () => {
        await closeDrawer();
        await type("another long text");
        await settle();
        await explain(long + long)();
      }, 880, 800],
      ["the drawer closed", closeDrawer, 520, 360 + 16 + 24 * 10],
      ["a two-word translation", translate("two words", "deux mots"), 520, 480],
    ];
    const seen: Array<[string, number, number]> = [];
    for (const [name, step] of steps) {
      await step();
      await settle();
      seen.push([name, size.width, size.height]);
    }
    expect(seen).toEqual(steps.map(([name, , width, h]) => [name, width, h]));
    offset.mockRestore();
    scroll.mockRestore();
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
