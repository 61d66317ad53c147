import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { HighlightedText, buildDictionary, displayText, sortedPhrases } from "./HighlightedText";
import { placeTooltip } from "./KeywordTooltip";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { AS_WRITTEN_NOTE, MarkdownView, components } from "./MarkdownView";
import { MAX_CONTAINER_DEPTH, MAX_MARKDOWN_CHARS, MAX_SETEXT_HEADINGS, markdownParts } from "./markdownSource";
import { DRAWN_NODES_BASE, DRAWN_NODES_PER_CHAR } from "./markdownTree";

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

describe("MarkdownView with any model answer", () => {
  const repeat = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
  const visible = (text: string) => text.replace(/\s+/g, "");
  /** The drawn text without the note, and whether the note is there. */
  const shown = (container: HTMLElement) => {
    const text = container.textContent ?? "";
    return { text: visible(text.replace(AS_WRITTEN_NOTE, "")), noted: text.includes(AS_WRITTEN_NOTE) };
  };
  const depth = (container: HTMLElement, tag: string) => {
    let deepest = 0;
    for (let el = container.querySelector(tag); el; el = el.querySelector(tag)) deepest++;
    return deepest;
  };

  // Each draws, shows its characters as written and opens none of the runs it holds.
  it.each([
    ["runs of *a", repeat("*a", 8192), "em, strong"],
    ["runs of a*", repeat("a*", 8192), "em, strong"],
    ["runs of **", repeat("**a ", 8192), "em, strong"],
    ["runs of _a", repeat("_a", 8192), "em, strong"],
    ["runs of ~a", repeat("~a", 8192), "del"],
    ["backticks", repeat("`a``", 8192), "code"],
    ["one run per line", repeat("*a\n", 8192), "em, strong"],
    ["open brackets", repeat("[", 8192), "a"],
    ["unclosed links", repeat("[a](", 8192), "a"],
    ["mixed delimiters", repeat("*_~`[", 8192), "em, strong, del, code, a"],
    ["unclosed markup", repeat("x <!A <?a <!--a", 8192), "em"],
    ["stars around a word", "*".repeat(8192) + "a" + "*".repeat(8192), "em, strong"],
    ["underscores around a word", "_".repeat(8192) + "a" + "_".repeat(8192), "em, strong"],
    ["backticks around a word", "`".repeat(8192) + "a" + "`".repeat(8192), "code"],
    ["alternating * and _", repeat("*_", 16384), "em, strong"],
    ["alternating *_ and words", repeat("*_a", 16384), "em, strong"],
    ["a long run before each word", repeat("*".repeat(150) + "a", 16384), "em, strong"],
    ["a long run on each line", ("*".repeat(199) + "a\n").repeat(80), "em, strong"],
    ["nested brackets", "[".repeat(8000) + "a" + "]".repeat(8000), "a"],
    ["nested links", "[".repeat(3000) + "a" + "](b)".repeat(3000), "a"],
    ["nested images", repeat("![", 16384), "a"],
    ["nested markup", repeat("<b><i>", 16384), "b, i"],
    ["lines that go on with the paragraph", "x\n" + "2. *a*a*a\n#a *a*a\n| *a*a |\n".repeat(300), "em, strong"],
  ])("%s", (_name, text, absent) => {
    const { container } = render(<MarkdownView text={text} />);
    expect(container.querySelector(absent)).toBeNull();
    expect(shown(container)).toEqual({ text: visible(text), noted: true });
  });

  // Containers nest to a fixed depth (a 20000-deep quote overflowed the stack); the markers past it are drawn as written.
  it.each([
    ["quotes", repeat(">", 20000), { blockquote: 16 }, repeat(">", 20000 - 16)],
    ["spaced quotes", repeat("> ", 8192) + "x", { blockquote: 16 }, repeat(">", 4096 - 16) + "x"],
    ["bullets", repeat("- ", 8192) + "x", { ul: 16 }, repeat("-", 4096 - 16) + "x"],
    ["numbers", repeat("1. ", 8190) + "x", { ol: 16 }, repeat("1.", 2 * (2730 - 16)) + "x"],
    ["quotes and bullets", repeat("> - ", 8192) + "x", { blockquote: 8, ul: 8 }, repeat(">-", 2 * (2048 - 8)) + "x"],
  ])("%s", (_name, text, depths, written) => {
    const { container } = render(<MarkdownView text={text} />);
    for (const [tag, expected] of Object.entries(depths)) expect(depth(container, tag)).toBe(expected);
    expect(shown(container)).toEqual({ text: written, noted: true });
  });

  // Shapes whose drawing grew with the square of their size, or past the
  // stack, draw a bounded number of elements at a bounded depth, never throw,
  // and show all their letters; the parser sees a bounded text.
  const wide = (columns: number, rows: number, eol = "\n") =>
    `|${"a|".repeat(columns)}${eol}|${"-|".repeat(columns)}${eol}${`a${eol}`.repeat(rows)}`;
  const deepest = (root: Element): number => Math.max(0, ...[...root.children].map((child) => 1 + deepest(child)));
  const containers = (root: Element): number =>
    Math.max(0, ...[...root.children].map((child) => (/^(UL|OL|BLOCKQUOTE)$/.test(child.tagName) ? 1 : 0) + containers(child)));
  const letters = (text: string) => text.replace(AS_WRITTEN_NOTE, "").replace(/[^a-z]/g, "");
  it.each([
    ["a wide table (thousands of columns over thousands of rows)", wide(3000, 4000)],
    ["a long table of a hundred columns", wide(100, 8000)],
    ["many tables each within the budget", repeat(`${wide(100, 40)}\n`, 20 * 1024)],
    ["a table over CR LF lines", wide(1000, 5000, "\r\n")],
    ["a table without outer pipes", `${"a|".repeat(1000)}a\n${"-|".repeat(1000)}-\n${"a\n".repeat(5000)}`],
    ["a table in a quote", `> |${"a|".repeat(1000)}\n> |${"-|".repeat(1000)}\n${"> a\n".repeat(3000)}`],
    ["a table in a list item", `- |${"a|".repeat(1000)}\n  |${"-|".repeat(1000)}\n${"  a\n".repeat(3000)}`],
    ["a header of pipes", `${"|".repeat(10000)}\n${"|-".repeat(5000)}|\n${"a\n".repeat(1000)}`],
    ["lines of pipes", repeat("|".repeat(40) + "\n", 20 * 1024)],
    ["lists nested by indentation", Array.from({ length: 200 }, (_, i) => `${" ".repeat(2 * i)}- a`).join("\n")],
    ["lists nested by tabs", Array.from({ length: 400 }, (_, i) => `${"\t".repeat(i >> 1)}${i % 2 ? "  " : ""}- a`).join("\n")],
    ["indented lines of markers", Array.from({ length: 40 }, (_, i) => `${" ".repeat(32 * i)}${"- ".repeat(16)}a`).join("\n")],
    ["indented quotes and items", Array.from({ length: 60 }, (_, i) => `${" ".repeat(4 * i)}${"> - ".repeat(4)}a`).join("\n")],
    ["lazy lines between deep items", Array.from({ length: 60 }, (_, i) => `${" ".repeat(32 * i)}${"- ".repeat(16)}a\na`).join("\n")],
    ["underlined headings", repeat("a\n=\n", 20 * 1024)],
    ["underlined headings between blank lines", repeat("a\n---\n\n", 20 * 1024)],
    ["quote markers on every line", repeat(">\n", 20 * 1024)],
    ["www autolinks", repeat("www.a ", 16 * 1024)],
    ["parentheses after an address", "http://a.b/" + "(".repeat(10000) + ")".repeat(10000)],
  ])("%s", (_name, text) => {
    const source = markdownParts(text).filter((part) => part.kind === "markdown");
    expect(source.reduce((length, part) => length + part.text.length, 0)).toBeLessThanOrEqual(2 * MAX_MARKDOWN_CHARS);
    const { container } = render(<MarkdownView text={text} />);
    const budget = DRAWN_NODES_PER_CHAR * MAX_MARKDOWN_CHARS + DRAWN_NODES_BASE;
    expect(container.querySelectorAll("th, td").length).toBeLessThanOrEqual(budget);
    expect(container.querySelectorAll("*").length).toBeLessThanOrEqual(3 * budget);
    expect(container.querySelectorAll("h1, h2").length).toBeLessThanOrEqual(MAX_SETEXT_HEADINGS);
    expect(containers(container)).toBeLessThanOrEqual(MAX_CONTAINER_DEPTH);
    expect(deepest(container)).toBeLessThanOrEqual(3 * MAX_CONTAINER_DEPTH);
    expect(letters(container.textContent ?? "")).toBe(letters(text));
  }, 60_000);

  it("draws a long table whole, and the rows after a crowded cell as written", () => {
    const rows = Array.from({ length: 400 }, (_, i) => `| r${i} | ${"x | ".repeat(9)}`).join("\n");
    const table = `| ${"h | ".repeat(10)}\n|${"---|".repeat(10)}\n${rows}`;
    const whole = render(<MarkdownView text={`**before**\n\n${table}\n\n**after**`} />).container;
    expect(whole.querySelectorAll("tbody tr")).toHaveLength(400);
    expect(shown(whole).noted).toBe(false);
    // A cell too crowded to pair its delimiters: the table stops there, the text after it draws again.
    const crowded = table.replace("| r200 |", `| r200 ${"*a".repeat(600)} |`);
    const { container } = render(<MarkdownView text={`**before**\n\n${crowded}\n\n**after**`} />);
    expect(container.querySelectorAll("tbody tr")).toHaveLength(200);
    expect(container.textContent).toContain("| r399 |");
    expect([...container.querySelectorAll("strong")].map((e) => e.textContent)).toEqual(["before", "after"]);
    expect(shown(container).noted).toBe(true);
  });

  it("draws the rest of a long answer as written, from a line's end", () => {
    const text = repeat("Some **bold** text and more words.\n\n", MAX_MARKDOWN_CHARS + 4000);
    const parts = markdownParts(text);
    expect(parts.map((p) => p.kind)).toEqual(["markdown", "plain"]);
    expect(parts[0].text.length).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
    expect(parts[0].text.endsWith("\n\n")).toBe(true);
    expect(parts[0].text + parts[1].text).toBe(text);
    const { container } = render(<MarkdownView text={text} />);
    expect(container.querySelectorAll("strong")).toHaveLength(parts[0].text.split("**bold**").length - 1);
    expect(shown(container)).toEqual({ text: visible(parts[0].text.replace(/\*/g, "") + parts[1].text), noted: true });
  });

  it("draws a crowded block as written between the blocks around it", () => {
    const text = `**before**\n\n${repeat("*a", 4096)}\n\n**after**`;
    expect(markdownParts(text).map((p) => p.kind)).toEqual(["markdown", "plain", "markdown"]);
    const { container } = render(<MarkdownView text={text} />);
    expect([...container.querySelectorAll("strong")].map((e) => e.textContent)).toEqual(["before", "after"]);
    expect(container.querySelector("em")).toBeNull();
    expect(shown(container).noted).toBe(true);
  });

  // Ordinary answers reach the parser as they are, so they draw as before.
  it.each([
    ["emphasis", "Some *it*, **bold**, ***both***, _under_ and ~~gone~~ with `co*de` and snake_case_name."],
    ["escapes", "Not \\*emphasis\\* and a \\[bracket]."],
    ["lists", "- one\n  - two\n    - three\n      1. four\n\n> quote\n> > nested\n>\n> - item"],
    ["a rule", "* * *\n\n---\n\n___"],
    ["a table", "| A | *B* |\n|:--|--:|\n| `1` | [2](https://x.y) |"],
    ["a long list of terms", Array.from({ length: 150 }, (_, i) => `- **term ${i}**: its *meaning*`).join("\n")],
    ["a long paragraph", Array.from({ length: 40 }, (_, i) => `a **b${i}** c *d* \`e\` [f](https://g.h)`).join("\n")],
    ["a long table", "| A | B |\n|---|---|\n" + "| **a** | *b* `c` |\n".repeat(120)],
    ["a code block full of stars", "```c\n" + "int **p = *q;\n".repeat(600) + "```\n\n**after**"],
    ["line endings", "**a**\r\n\r\n*b*\r_c_\n"],
    ["a wide table", `| ${"Head | ".repeat(12)}\n|${":--|".repeat(12)}\n` + `| ${"*cell* | ".repeat(12)}\n`.repeat(100)],
    ["tables side by side", `| A | B |\n|---|---|\n| 1 | 2 |\n\n`.repeat(40)],
    ["underlined headings", "Title\n=====\n\nText.\n\nPart\n----\n\n* * *"],
    ["lists nested by indentation", "- a\n    - b\n        - c\n            - d\n\n      lazy\n\n\t- tab\n\t\t- tabs"],
    ["many bold terms in one paragraph", Array.from({ length: 70 }, (_, i) => `**t${i}** and _u${i}_`).join(", ")],
    ["many formatted blocks", repeat("*a* ".repeat(50) + "\n\n", 16 * 1024)],
  ])("%s reaches the parser unchanged and draws as the parser alone draws it", (_name, text) => {
    expect(markdownParts(text)).toEqual([{ kind: "markdown", text }]);
    const drawn = render(<MarkdownView text={text} />).container.firstElementChild?.innerHTML;
    const alone = render(<ReactMarkdown remarkPlugins={[remarkGfm]} components={components}>{text}</ReactMarkdown>).container.innerHTML;
    expect(drawn).toBe(alone);
  });

  it("still draws ordinary Markdown with its elements", () => {
    const { container } = render(<MarkdownView text={"```c\n" + "int **p;\n".repeat(600) + "```\n\n**after** and *it*"} />);
    expect(container.querySelector("pre code")?.textContent).toBe("int **p;\n".repeat(600));
    expect(container.querySelector("strong")?.textContent).toBe("after");
    expect(container.querySelector("em")?.textContent).toBe("it");
  });
});
