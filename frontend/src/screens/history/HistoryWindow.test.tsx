import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, installFakeBackend, resetStore, setHistory } from "../../test/helpers";
import { isFilled, PREVIEW_CODE_POINTS, PREVIEW_LINES, previewOf, type HistoryEntry } from "../../lib/historyEntry";
import { useAppStore } from "../../store/appStore";
import { filterHistory, HistoryWindow } from "./HistoryWindow";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let shell: ShellDouble;
const store = () => useAppStore.getState();
const toasts = () => store().toasts.map((t) => `${t.type}:${t.message}`);

const entry = (over: Partial<HistoryEntry>): HistoryEntry => ({
  id: "e1",
  source_text: "Hello there",
  translated_text: "Bonjour",
  target_lang: "French",
  tone: "formal",
  created_at: "2026-03-01T08:30:00.000Z",
  ...over,
});

beforeEach(() => {
  resetStore();
  installFakeBackend();
  shell = installShellDouble({
    label: "history",
    commands: {
      update_local_history_entry: null,
      remove_from_local_history: null,
      close_window: null,
      hide_window: null,
      explain_text: JSON.stringify({ explanation: "**Why** it means hello", keywords: [] }),
      generate_suggestions: JSON.stringify({ suggestions: [] }),
    },
  });
});
afterEach(() => shell.uninstall());

/** The window, once its history has loaded. */
async function renderWindow() {
  render(<HistoryWindow />);
  await act(() => flush());
}

const card = (key: string) => document.querySelector<HTMLElement>(`[data-entry="${key}"]`)!;
const press = (key: string, name: string) => act(async () => void fireEvent.click(within(card(key)).getByRole("button", { name })));

describe("filterHistory", () => {
  const entries = [
    entry({ id: "a", source_text: "Hello world", translated_text: "Bonjour le monde" }),
    entry({ id: "b", source_text: "Good night", translated_text: "Bonne nuit" }),
    entry({ id: "c", source_text: "x", translated_text: undefined as unknown as string }),
  ];
  it.each([
    ["", ["a", "b", "c"]],
    ["  ", ["a", "b", "c"]],
    ["HELLO", ["a"]],
    ["bonne", ["b"]],
    ["hello ", ["a"]],
    ["night ", []],
    ["zzz", []],
  ])("%j lists %j", (query, ids) => {
    expect(filterHistory(entries, query).map((e) => e.id)).toEqual(ids);
  });
});

describe("previewOf", () => {
  const lines = Array.from({ length: 364 }, (_, i) => `short line ${i}`).join("\n");
  it.each([
    ["an ordinary entry, whole", {}, {}, [], []],
    ["a translation of short lines, by its lines", { translated_text: lines }, { translated_text: lines.split("\n").slice(0, PREVIEW_LINES).join("\n") }, ["translated_text"], []],
    ["a long source, by its code points, without splitting a character", { source_text: "😀".repeat(PREVIEW_CODE_POINTS + 1) }, { source_text: "😀".repeat(PREVIEW_CODE_POINTS) }, ["source_text"], []],
    ["saved insights, left out", { explanation: "Saved", suggestions: " " }, {}, [], ["explanation"]],
  ])("shows %s", (_name, patch, shown, cut, filledMore) => {
    const whole = entry(patch as Partial<HistoryEntry>);
    const { explanation: _e, suggestions: _s, ...members } = whole;
    expect(previewOf(whole)).toEqual({
      ...members,
      ...shown,
      preview: { cut, filled: ["id", "source_text", "translated_text", "target_lang", "tone", "created_at", ...filledMore] },
    });
  });
});

describe("HistoryWindow", () => {
  it("lists entries and shows the empty texts", async () => {
    setHistory(shell, [entry({})]);
    await renderWindow();
    expect(screen.getByText('"Hello there"')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "zzz" } });
    expect(screen.getByTestId("history-empty")).toHaveTextContent('No results found for "zzz"');
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    await act(async () => setHistory(shell, []));
    expect(screen.getByTestId("history-empty")).toHaveTextContent("Your history is a blank page.Start discovering.");
  });

  it("draws a few lines of each of 100 multi-line and 100 near-cut entries, and copies and searches them whole", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.assign(navigator, { clipboard: { writeText } });
    const multiLine = Array.from({ length: 364 }, (_, i) => `ligne ${i}`).join("\n");
    const nearCut = "une ligne\n".repeat(100 * 1024) + "needle";
    const entries = [
      ...Array.from({ length: 100 }, (_, i) => entry({ id: `m${i}`, source_text: multiLine, translated_text: multiLine })),
      ...Array.from({ length: 100 }, (_, i) => entry({ id: `n${i}`, source_text: "a line\n".repeat(7000), translated_text: nearCut })),
    ];
    setHistory(shell, entries);
    await renderWindow();
    await act(() => flush());
    for (const key of ["m0", "n99"]) {
      expect(card(key).textContent!.length, key).toBeLessThan(2 * PREVIEW_CODE_POINTS + 100);
      expect(card(key).querySelectorAll("*").length, key).toBeLessThan(80);
      expect(card(key).textContent).toContain("…");
    }
    expect(shell.callsOf("get_local_history")).toEqual([]);
    await press("n3", "Copy translation");
    await act(() => flush());
    expect(writeText).toHaveBeenCalledWith(nearCut);
    // A word past the previews is found in the whole entries.
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "NEEDLE" } });
    await vi.waitFor(() => expect(document.querySelectorAll("[data-entry]")).toHaveLength(100), { timeout: 30_000 });
    expect(card("n0")).not.toBeNull();
  });

  it("opens a saved explanation without a request; pressing again closes it", async () => {
    setHistory(shell, [entry({ explanation: "Saved insight" })]);
    await renderWindow();
    await press("e1", "Explain");
    expect(screen.getByRole("complementary", { name: "Kalm Insight" })).toHaveTextContent("Saved insight");
    expect(shell.callsOf("explain_text")).toEqual([]);
    await press("e1", "Explain");
    expect(screen.queryByRole("complementary")).toBeNull();
  });

  it("asks for an explanation with the entry's language and tone and saves it into the entry", async () => {
    setHistory(shell, [entry({ source_text: "  Hello there  " })]);
    await renderWindow();
    await press("e1", "Explain");
    await act(() => flush());
    expect(shell.callsOf("explain_text")[0]).toMatchObject({ text: "Hello there", targetLang: "French", tone: "formal" });
    expect(screen.getByRole("complementary", { name: "Kalm Insight" })).toHaveTextContent("it means hello");
    expect(shell.callsOf("update_local_history_entry")).toEqual([{ entryId: "e1", patch: { explanation: "**Why** it means hello" } }]);
    expect(isFilled(store().history[0], "explanation")).toBe(true);
  });

  it("lays the drawer out in the language its text is known to be in", async () => {
    useAppStore.setState({ insightLang: "Arabic" });
    const drawn = () => screen.getByRole("complementary").querySelector(".selectable.wrap-anywhere")!;
    setHistory(shell, [
      entry({ id: "fresh", target_lang: "Hebrew" }),
      entry({ id: "phrasings", target_lang: "Hebrew", suggestions: "GitHub הוא" }),
      entry({ id: "saved", explanation: "Pelu 2.0 هو" }),
    ]);
    await renderWindow();
    // Asked for now: the insight language's direction, whatever its first letter.
    await press("fresh", "Explain");
    await act(() => flush());
    expect([drawn().getAttribute("lang"), drawn().getAttribute("dir")]).toEqual(["ar-SA", "rtl"]);
    await press("phrasings", "Suggestions");
    expect([drawn().getAttribute("lang")?.slice(0, 2), drawn().getAttribute("dir")]).toEqual(["he", "rtl"]);
    // Saved under an insight language the entry does not keep: each paragraph by its own text.
    await press("saved", "Explain");
    expect(drawn().getAttribute("dir")).toBeNull();
  });

  it("drops a reply that arrives after its drawer was closed", async () => {
    let answer: (v: string) => void = () => undefined;
    shell.handle("explain_text", () => new Promise<string>((done) => (answer = done)));
    setHistory(shell, [entry({})]);
    await renderWindow();
    await press("e1", "Explain");
    await act(() => flush());
    expect(within(card("e1")).getByRole("button", { name: "Delete this entry" })).toBeDisabled();
    fireEvent.keyDown(document.querySelector('[data-screen="HistoryWindow"]')!, { key: "Escape" });
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(shell.callsOf("hide_window")).toEqual([]);
    await act(async () => answer(JSON.stringify({ explanation: "late", keywords: [] })));
    await act(() => flush());
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(shell.callsOf("update_local_history_entry")).toEqual([]);
    expect(isFilled(store().history[0], "explanation")).toBe(false);
    // Without a drawer Escape hides the window.
    fireEvent.keyDown(document.querySelector('[data-screen="HistoryWindow"]')!, { key: "Escape" });
    expect(shell.callsOf("hide_window")).toHaveLength(1);
  });

  it("a failed request closes the drawer with the classified message and changes nothing", async () => {
    shell.fail("generate_suggestions", "Network error: connection refused");
    setHistory(shell, [entry({})]);
    await renderWindow();
    await press("e1", "Suggestions");
    await act(() => flush(10));
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(toasts()).toEqual(["error:Network error. Check your connection and try again."]);
    expect(shell.callsOf("update_local_history_entry")).toEqual([]);
  });

  it("suggestions need a translation; an over-long source gives the limit toast and no request", async () => {
    setHistory(shell, [entry({ id: "t", translated_text: "  " }), entry({ id: "long", source_text: "a".repeat(50001) })]);
    await renderWindow();
    const suggest = within(card("t")).getByRole("button", { name: "Suggestions" });
    expect(suggest).toBeDisabled();
    expect(suggest).toHaveAttribute("title", "Suggestions needs a translation");
    expect(within(card("t")).getByRole("button", { name: "Explain" })).toBeEnabled();
    await press("long", "Explain");
    expect(toasts()).toEqual(["error:Character limit exceeded (50000 max)."]);
    expect(shell.callsOf("explain_text")).toEqual([]);
  });

  it("deletes and patches an entry without id by its created_at", async () => {
    const created = "2026-02-02T10:00:00.000Z";
    setHistory(shell, [entry({ id: undefined, created_at: created })]);
    await renderWindow();
    await press(created, "Explain");
    await act(() => flush());
    expect(shell.callsOf("update_local_history_entry")[0]).toMatchObject({ entryId: created });
    await press(created, "Delete this entry");
    expect(shell.callsOf("remove_from_local_history")).toEqual([{ entryId: created }]);
    expect(store().history).toEqual([]);
  });

  it("hides on Escape wherever the focus falls, after a delete with the bin too", async () => {
    setHistory(shell, [entry({}), entry({ id: "e2", explanation: "Saved" })]);
    await renderWindow();
    const bin = within(card("e1")).getByRole("button", { name: "Delete this entry" });
    bin.focus();
    await press("e1", "Delete this entry");
    expect(card("e1")).toBeNull();
    expect(document.activeElement).toBe(document.body);
    // An open drawer closes first, then the window hides.
    await press("e2", "Explain");
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("complementary", { name: "Kalm Insight" })).toBeNull();
    expect(shell.callsOf("hide_window")).toHaveLength(0);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(shell.callsOf("hide_window")).toHaveLength(1);
  });
});
