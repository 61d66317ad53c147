import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, installFakeBackend, resetStore } from "../../test/helpers";
import type { HistoryEntry } from "../../lib/historyEntry";
import { useAppStore } from "../../store/appStore";
import { CARD_PREVIEW_LENGTH, cardPreview, filterHistory, HistoryWindow } from "./HistoryWindow";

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

describe("cardPreview", () => {
  const long = "ab".repeat(CARD_PREVIEW_LENGTH);
  it.each([
    ["a short text", "Bonjour", false, "Bonjour"],
    ["a text at the bound", "x".repeat(CARD_PREVIEW_LENGTH), false, "x".repeat(CARD_PREVIEW_LENGTH)],
    ["a longer text", long, false, `${long.slice(0, CARD_PREVIEW_LENGTH)}…`],
    ["a cut that would split a character", `${"x".repeat(CARD_PREVIEW_LENGTH - 1)}😀😀`, false, `${"x".repeat(CARD_PREVIEW_LENGTH - 1)}…`],
    ["a long raw answer's translation", JSON.stringify({ translation: long }), true, `${long.slice(0, CARD_PREVIEW_LENGTH)}…`],
    ["a long raw answer's short translation", JSON.stringify({ translation: "ok", pad: long }), true, "ok"],
    ["a long source that looks like an answer", JSON.stringify({ translation: long }), false, `${JSON.stringify({ translation: long }).slice(0, CARD_PREVIEW_LENGTH)}…`],
  ])("shows %s", (_name, text, translation, shown) => {
    expect(cardPreview(text, translation)).toBe(shown);
  });
});

describe("HistoryWindow", () => {
  it("lists entries and shows the empty texts", async () => {
    useAppStore.setState({ history: [entry({})] });
    render(<HistoryWindow />);
    expect(screen.getByText('"Hello there"')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "zzz" } });
    expect(screen.getByTestId("history-empty")).toHaveTextContent('No results found for "zzz"');
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    act(() => useAppStore.setState({ history: [] }));
    expect(screen.getByTestId("history-empty")).toHaveTextContent("Your history is a blank page.Start discovering.");
  });

  it("shows a preview of a 2 MB entry and copies the whole translation", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.assign(navigator, { clipboard: { writeText } });
    const translated = "une ligne\n".repeat(200 * 1024);
    useAppStore.setState({ history: [entry({ source_text: "a line\n".repeat(300 * 1024), translated_text: translated })] });
    render(<HistoryWindow />);
    const shown = card("e1").textContent ?? "";
    expect(shown.length).toBeLessThan(3 * CARD_PREVIEW_LENGTH);
    expect(shown).toContain("…");
    await press("e1", "Copy translation");
    expect(writeText).toHaveBeenCalledWith(translated);
  });

  it("opens a saved explanation without a request; pressing again closes it", async () => {
    useAppStore.setState({ history: [entry({ explanation: "Saved insight" })] });
    render(<HistoryWindow />);
    await press("e1", "Explain");
    expect(screen.getByRole("complementary", { name: "Kalm Insight" })).toHaveTextContent("Saved insight");
    expect(shell.callsOf("explain_text")).toEqual([]);
    await press("e1", "Explain");
    expect(screen.queryByRole("complementary")).toBeNull();
  });

  it("asks for an explanation with the entry's language and tone and saves it into the entry", async () => {
    useAppStore.setState({ history: [entry({ source_text: "  Hello there  " })] });
    render(<HistoryWindow />);
    await press("e1", "Explain");
    await act(() => flush());
    expect(shell.callsOf("explain_text")[0]).toMatchObject({ text: "Hello there", targetLang: "French", tone: "formal" });
    expect(screen.getByRole("complementary", { name: "Kalm Insight" })).toHaveTextContent("it means hello");
    expect(shell.callsOf("update_local_history_entry")).toEqual([{ entryId: "e1", patch: { explanation: "**Why** it means hello" } }]);
    expect(store().history[0].explanation).toBe("**Why** it means hello");
  });

  it("drops a reply that arrives after its drawer was closed", async () => {
    let answer: (v: string) => void = () => undefined;
    shell.handle("explain_text", () => new Promise<string>((done) => (answer = done)));
    useAppStore.setState({ history: [entry({})] });
    render(<HistoryWindow />);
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
    expect(store().history[0].explanation).toBeUndefined();
    // Without a drawer Escape hides the window.
    fireEvent.keyDown(document.querySelector('[data-screen="HistoryWindow"]')!, { key: "Escape" });
    expect(shell.callsOf("hide_window")).toHaveLength(1);
  });

  it("a failed request closes the drawer with the classified message and changes nothing", async () => {
    shell.fail("generate_suggestions", "Network error: connection refused");
    useAppStore.setState({ history: [entry({})] });
    render(<HistoryWindow />);
    await press("e1", "Suggestions");
    await act(() => flush(10));
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(toasts()).toEqual(["error:Network error. Check your connection and try again."]);
    expect(shell.callsOf("update_local_history_entry")).toEqual([]);
  });

  it("suggestions need a translation; an over-long source gives the limit toast and no request", async () => {
    useAppStore.setState({
      history: [entry({ id: "t", translated_text: "  " }), entry({ id: "long", source_text: "a".repeat(50001) })],
    });
    render(<HistoryWindow />);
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
    useAppStore.setState({ history: [entry({ id: undefined, created_at: created })] });
    render(<HistoryWindow />);
    await press(created, "Explain");
    await act(() => flush());
    expect(shell.callsOf("update_local_history_entry")[0]).toMatchObject({ entryId: created });
    await press(created, "Delete this entry");
    expect(shell.callsOf("remove_from_local_history")).toEqual([{ entryId: created }]);
    expect(store().history).toEqual([]);
  });

  it("hides on Escape wherever the focus falls, after a delete with the bin too", async () => {
    useAppStore.setState({ history: [entry({}), entry({ id: "e2", explanation: "Saved" })] });
    render(<HistoryWindow />);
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
