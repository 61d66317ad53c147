import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { HighlightedText, buildDictionary, displayText, sortedPhrases } from "./HighlightedText";
import { placeTooltip } from "./KeywordTooltip";
import { MarkdownView } from "./MarkdownView";

let shell: ShellDouble;
beforeEach(() => {
  shell = installShellDouble({ label: "main", commands: { "plugin:opener|open_url": null } });
});
afterEach(() => shell.uninstall());

const kw = (word: string, definition = "", synonyms: string[] = []) => ({ word, definition, synonyms });

describe("HighlightedText", () => {
  it.each([
    ['{"translation":"Bonjour"}', "Bonjour"],
    ['{{"translation":"Bonjour"}}', "Bonjour"],
    ['{"translation":"x","meta":{"a":1}}', "x"],
    ['{"explanation":"Why"}', "Why"],
    ["{not json", "{not json"],
  ])("draws %j as %j", (value, drawn) => {
    expect(displayText(value)).toBe(drawn);
  });

  it("merges keywords and lookups into one entry per phrase, longest phrase first", () => {
    const dict = buildDictionary([kw("cat", "feline"), kw("`Cat`", "a cat"), kw("New York"), kw("York")], {
      cat: { meaning: "looked up", translation: "chat" },
    });
    expect(dict.get("cat")).toEqual({ definition: "a cat", synonyms: [], meaning: "looked up", translation: "chat" });
    expect(sortedPhrases(dict)).toEqual(["new york", "york", "cat"]);
  });

  it("underlines phrases inside words, literally, and gives the longer phrase one tooltip", () => {
    const { container } = render(
      <HighlightedText text="I love New York and concatenate (a+b)." keywords={[kw("York"), kw("New York"), kw("cat"), kw("(a+b)")]} />,
    );
    const marked = [...container.querySelectorAll("[data-keyword]")].map((e) => e.textContent);
    expect(marked).toEqual(["New York", "cat", "(a+b)"]);
  });

  it("shows the lookup's meaning in place of the keyword's definition", () => {
    render(<HighlightedText text="the cat" keywords={[kw("cat", "feline", ["kitty"])]} highlights={{ cat: { meaning: "from lookup" } }} />);
    fireEvent.mouseEnter(screen.getByText("cat"));
    const tip = screen.getByRole("tooltip");
    expect(tip).toHaveTextContent("from lookup");
    expect(tip).not.toHaveTextContent("feline");
    expect(screen.getByRole("button", { name: "kitty" })).toBeDisabled();
    fireEvent.mouseLeave(screen.getByText("cat"));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("pins on click, copies a synonym while pinned and unpins on a press outside", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.assign(navigator, { clipboard: { writeText } });
    render(<HighlightedText text="the cat" keywords={[kw("cat", "feline", ["kitty"])]} />);
    fireEvent.click(screen.getByText("cat"));
    expect(screen.getByRole("tooltip")).toHaveTextContent("Insight · pinned");
    fireEvent.click(screen.getByRole("button", { name: "kitty" }));
    expect(writeText).toHaveBeenCalledWith("kitty");
    await act(async () => fireEvent.mouseDown(document.body));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("draws a pipe table, emphasis runs and escaped line breaks", () => {
    const text = "Intro\\nnext line\n| A | B |\n|:--|--:|\n| 1 | 2 |\n\n**emph** and *strong*\n**word*\na * b\ntwo ** stay\n****";
    const { container } = render(<HighlightedText text={text} />);
    expect([...container.querySelectorAll("th")].map((e) => e.textContent)).toEqual(["A", "B"]);
    expect([...container.querySelectorAll("tbody tr")].map((e) => e.textContent)).toEqual(["12"]);
    expect([...container.querySelectorAll("i")].map((e) => e.textContent)).toEqual(["emph", ""]);
    expect([...container.querySelectorAll("b")].map((e) => e.textContent)).toEqual(["strong", "word"]);
    expect(container.textContent).toContain("Intronext line");
    expect(container.textContent).toContain("a * b");
    expect(container.textContent).toContain("two ** stay");
    expect(container.textContent).not.toContain("*word");
  });
});

describe("placeTooltip", () => {
  it.each([
    ["a word near the top gets its tooltip below", { top: 100, bottom: 120, left: 300, width: 40 }, 800, { position: "bottom", top: 128, left: 320, showArrow: true }],
    ["a word lower down gets it above", { top: 300, bottom: 320, left: 300, width: 40 }, 800, { position: "top", top: 292, left: 320, showArrow: true }],
    ["near the right edge it stays 10 px inside, without arrow", { top: 300, bottom: 320, left: 760, width: 30 }, 800, { position: "top", top: 292, left: 678, showArrow: false }],
    ["near the left edge likewise", { top: 300, bottom: 320, left: 0, width: 20 }, 800, { position: "top", top: 292, left: 122, showArrow: false }],
  ])("%s", (_name, rect, width, expected) => {
    expect(placeTooltip(rect, width)).toEqual(expected);
  });
});

describe("MarkdownView", () => {
  it("draws tables, shows raw HTML as text and synonym links as tooltips", () => {
    const md = '| A | B |\n|---|---|\n| 1 | 2 |\n\n<b>bold?</b> [mot](__syn__ "word") [x](#syn "y")';
    const { container } = render(<MarkdownView text={md} />);
    expect(container.querySelectorAll("table th")).toHaveLength(2);
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain("<b>bold?</b>");
    const syn = screen.getByText("mot");
    expect(syn.tagName).toBe("SPAN");
    expect(syn).toHaveAttribute("title", "word");
    expect(container.firstElementChild).toHaveClass("selectable");
  });

  it("opens only http and https links, through the opener, and never navigates", () => {
    render(<MarkdownView text="[web](HTTPS://example.org/a) [mail](mailto:a@b.c) [js](javascript:alert(1)) [rel](/local)" />);
    for (const name of ["web", "mail", "js", "rel"]) {
      const click = new MouseEvent("click", { bubbles: true, cancelable: true });
      screen.getByText(name).dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
    }
    expect(shell.callsOf("plugin:opener|open_url")).toEqual([{ url: "HTTPS://example.org/a" }]);
    expect(screen.getByText("js").getAttribute("href")).not.toMatch(/javascript/i);
  });

  it("draws an image as its alternative text and fetches nothing", () => {
    const { container } = render(<MarkdownView text="see ![a tracking pixel](https://evil.example/p.png) here" />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("see a tracking pixel here");
  });
});
