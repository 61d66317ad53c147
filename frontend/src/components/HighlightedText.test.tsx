import { render } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { HighlightedText, RICH_TEXT_ELEMENT_LIMIT } from "./HighlightedText";

let shell: ShellDouble;
beforeEach(() => {
  shell = installShellDouble({ label: "main" });
});
afterEach(() => shell.uninstall());

const kw = (word: string) => ({ word, definition: "d", synonyms: [] });
const MB = 1024 * 1024;
/** `line` and a line break, repeated to about `size` characters. */
const lines = (line: string, size: number) => `${line}\n`.repeat(Math.ceil(size / (line.length + 1)));
/** The characters a drawing shows, line breaks aside. */
const shown = (text: string) => text.replace(/\\n/g, "").replace(/[\n|*-]/g, "").replace(/\s+/g, "");

describe("HighlightedText of long texts", () => {
  it.each([
    ["1 MB of short lines", lines("a short line", MB)],
    ["1 MB of blank lines", "\n".repeat(MB)],
    ["1 MB of emphasis", lines("*one* **two** cat", MB)],
    ["1 MB of escaped line breaks", "word\\n".repeat(MB / 6)],
    ["1 MB of table rows", `| A | B |\n|---|---|\n${lines("| cat | 2 |", MB)}`],
    ["a 1 MB line of keywords", "cat ".repeat(MB / 4)],
    ["2 MB of short lines", lines("line", 2 * MB)],
  ])("draws %s within the element bound, every character kept", (_name, text) => {
    const { container } = render(<HighlightedText text={text} keywords={[kw("cat")]} />);
    expect(container.querySelectorAll("*").length).toBeLessThanOrEqual(RICH_TEXT_ELEMENT_LIMIT + 10);
    expect(shown(container.textContent ?? "")).toBe(shown(text));
  });

  it("draws the first lines rich and the rest as one plain run with its line breaks", () => {
    const text = lines("**bold** cat", RICH_TEXT_ELEMENT_LIMIT * 20);
    const { container } = render(<HighlightedText text={text} keywords={[kw("cat")]} />);
    expect(container.querySelector("i")?.textContent).toBe("bold");
    expect(container.querySelector("[data-keyword]")?.textContent).toBe("cat");
    const rest = container.querySelector("[data-plain-rest]");
    expect(rest?.className).toContain("whitespace-pre-wrap");
    expect(rest?.textContent?.startsWith("**bold** cat\n**bold** cat\n")).toBe(true);
  });

  it("draws an ordinary answer all rich", () => {
    const text = lines("*one* **two** cat", 20000);
    const { container } = render(<HighlightedText text={text} keywords={[kw("cat")]} />);
    expect(container.querySelector("[data-plain-rest]")).toBeNull();
    expect(container.querySelectorAll("b")).toHaveLength(text.split("\n").length - 1);
  });
});
