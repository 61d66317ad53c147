// Reads a model's answer as Markdown away from the page (see MarkdownView):
// one text in, its reading out.
import { readMarkdown } from "./markdownTree";

self.onmessage = (e: MessageEvent<string>) => postMessage(readMarkdown(e.data));
