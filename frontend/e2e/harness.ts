// What the page-level check of the built bundle stands on: the built dist/
// (built here when it is missing or older than its sources), a local server
// that answers page requests as the shell's page scheme does (the same path
// fallbacks and the same security policy, with the script hashes and a fresh
// style nonce), Debian's Chromium, and a fake native side of the command
// bridge. The page gets the shell's own bridge script (src/shell/bridge.js);
// only what answers its posts is fake.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdirSync } from "node:fs";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";

export const FRONTEND = fileURLToPath(new URL("..", import.meta.url)).replace(/\/$/, "");
export const ROOT = resolve(FRONTEND, "..");
export const DIST = join(FRONTEND, "dist");

// ---------------------------------------------------------------------------
// The bundle

function newestFile(path: string): number {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return readdirSync(path).reduce((newest, name) => Math.max(newest, newestFile(join(path, name))), 0);
}

/** Builds dist/ with the front end's own build when it is missing or stale. */
export async function ensureBundle(): Promise<void> {
  const page = join(DIST, "index.html");
  const sources = ["src", "public", "index.html", "vite.config.ts", ".env", "package-lock.json"]
    .map((p) => join(FRONTEND, p))
    .filter((p) => existsSync(p));
  const newestSource = Math.max(...sources.map(newestFile));
  if (existsSync(page) && statSync(page).mtimeMs >= newestSource) return;
  // The build as the native build runs it: without the test runner's
  // NODE_ENV=test, which would give a development build of the libraries.
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([name]) => name !== "NODE_ENV" && !name.startsWith("VITEST")),
  );
  try {
    await promisify(execFile)("npm", ["run", "--silent", "build"], { cwd: FRONTEND, env, maxBuffer: 16 << 20 });
  } catch (error) {
    const e = error as { stdout?: string; stderr?: string; message: string };
    throw new Error(`The front end did not build (npm run build):\n${e.stdout ?? ""}${e.stderr ?? e.message}`);
  }
}

// ---------------------------------------------------------------------------
// The browser

export const CHROMIUM = process.env.PELU_CHROMIUM || "/usr/bin/chromium";

// Headless, as root in CI, and never out to the network: only the local
// server's address resolves.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-dev-shm-usage",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--no-default-browser-check",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

export function requireChromium(): void {
  if (!existsSync(CHROMIUM)) {
    throw new Error(
      `Chromium was not found at ${CHROMIUM}: install Debian's "chromium" package (scripts/install-deps does) ` +
        "or point PELU_CHROMIUM at a Chromium binary.",
    );
  }
}

// ---------------------------------------------------------------------------
// The security policy the shell sends with a page

/** The base policy as src/app/app_config.cpp builds it, for the backend at `backendUrl`. */
export function basePolicy(backendUrl: string): string {
  const source = readFileSync(join(ROOT, "src/app/app_config.cpp"), "utf8");
  const body = /std::string base_security_policy\(\)\s*\{([\s\S]*?)\n\}/.exec(source)?.[1] ?? "";
  const at = body.indexOf("return");
  let policy = "";
  let complete = false;
  if (at >= 0) {
    const token = /\s*(?:"((?:[^"\\]|\\.)*)"|(\+)|(host)\b|(;))/y;
    token.lastIndex = at + "return".length;
    for (let m = token.exec(body); m; m = token.exec(body)) {
      if (m[4]) {
        complete = true;
        break;
      }
      if (m[1] !== undefined) policy += JSON.parse(`"${m[1]}"`);
      else if (m[3]) policy += new URL(backendUrl).host;
    }
  }
  if (!complete || !policy.includes("default-src")) {
    throw new Error("The base security policy could not be read from src/app/app_config.cpp (base_security_policy)");
  }
  return policy;
}

function hashSource(bytes: string | Buffer): string {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function inlineScriptHashes(html: string): string[] {
  const out: string[] = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(m[1]) || m[2] === "") continue;
    out.push(hashSource(m[2]));
  }
  return out;
}

/** `policy` with the hashes added to its script sources and the nonce to its style sources. */
export function pagePolicy(policy: string, hashes: string[], nonce: string): string {
  const directives: string[] = [];
  let hasScript = false;
  let hasStyle = false;
  for (const part of policy.split(";")) {
    let text = part.trim();
    if (!text) continue;
    const name = text.split(" ")[0].toLowerCase();
    if (name === "script-src") {
      hasScript = true;
      text += hashes.map((h) => " " + h).join("");
    } else if (name === "style-src") {
      hasStyle = true;
      text += ` 'nonce-${nonce}'`;
    }
    directives.push(text);
  }
  if (!hasScript && hashes.length) directives.push(`script-src 'self' ${hashes.join(" ")}`);
  if (!hasStyle) directives.push(`style-src 'self' 'nonce-${nonce}'`);
  return directives.join("; ") + ";";
}

// ---------------------------------------------------------------------------
// The page server

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

function listFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(join(dir, e.name)) : [join(dir, e.name)],
  );
}

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves dist/ on 127.0.0.1 at a free port. */
export async function servePages(policy: string): Promise<PageServer> {
  const globalHashes = listFiles(DIST)
    .filter((f) => f.endsWith(".js"))
    .sort()
    .map((f) => hashSource(readFileSync(f)));
  const fileOf = (path: string): string | null => {
    const full = resolve(DIST, "." + path);
    if (!full.startsWith(DIST + sep)) return null;
    return existsSync(full) && statSync(full).isFile() ? full : null;
  };
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    const stem = path.replace(/\/+$/, "") || "/";
    const candidates = [path, stem + ".html", (stem === "/" ? "" : stem) + "/index.html", "/index.html"];
    const file = candidates.map(fileOf).find((f) => f !== null);
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    let body: string | Buffer = readFileSync(file);
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") {
      const nonce = randomBytes(16).toString("base64");
      const html = body.toString("utf8");
      body = html.replaceAll("__PELU_STYLE_NONCE__", nonce);
      headers["Content-Security-Policy"] = pagePolicy(policy, [...inlineScriptHashes(html), ...globalHashes], nonce);
    }
    response.writeHead(200, headers).end(body);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

// ---------------------------------------------------------------------------
// The fake native side of the bridge

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeShell {
  readonly calls: Call[];
  /** Commands the fake has no answer for (rejected as the shell rejects them). */
  readonly unknown: string[];
  callsOf(cmd: string): Record<string, unknown>[];
  /** Resolves once `cmd` has been invoked; fails when it is not within a generous wait. */
  invoked(cmd: string): Promise<void>;
  /** Resolves once every command has been answered and none came for a while. */
  settled(): Promise<void>;
}

const QUIET_MS = 250;
const WAIT_MS = 20_000;

/**
 * Installs the shell's bridge script for `label` on `page`, with a fake
 * native side: the posts reach the test through a binding, and replies and
 * events go back through the bridge's `_reply` and `_event`, as the shell
 * sends them. Emitted events reach the page's own listeners.
 */
export async function installFakeShell(page: Page, label: string, answers: Record<string, Answer>): Promise<FakeShell> {
  const source = readFileSync(join(ROOT, "src/shell/bridge.js"), "utf8");
  const marker = '"__PELU_LABEL__"';
  if (!source.includes(marker)) throw new Error("src/shell/bridge.js has no label marker");
  const bridge = source.replace(marker, JSON.stringify(label));

  const calls: Call[] = [];
  const unknown: string[] = [];
  const waiters: { cmd: string; done: () => void }[] = [];
  let pending = 0;
  let lastActivity = Date.now();

  const table: Record<string, Answer> = {
    "plugin:event|listen": null,
    "plugin:event|unlisten": null,
    ...answers,
  };
  const send = (script: (a: unknown[]) => void, values: unknown[]) => page.evaluate(script, values).catch(() => undefined);

  await page.exposeBinding("__peluFakeNative", async (_source, text: string) => {
    const message = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
    const { id, cmd, args } = message;
    calls.push({ cmd, args });
    pending++;
    lastActivity = Date.now();
    for (const w of waiters.filter((w) => w.cmd === cmd)) w.done();
    let ok = true;
    let value: unknown = null;
    let emitted: { event: string; payload: unknown } | null = null;
    if (cmd === "plugin:event|emit" || (cmd === "plugin:event|emit_to" && args.target === label)) {
      // As the shell does, an object payload carries the emitting window's label.
      const payload = args.payload ?? null;
      const stamped =
        payload && typeof payload === "object" && !Array.isArray(payload) ? { ...payload, emittedBy: label } : payload;
      emitted = { event: String(args.event), payload: stamped };
    } else if (cmd === "plugin:event|emit_to") {
      // Another window's event: nothing to deliver here.
    } else if (cmd in table) {
      const answer = table[cmd];
      try {
        value = typeof answer === "function" ? await (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
      } catch (error) {
        ok = false;
        value = String(error);
      }
    } else {
      unknown.push(cmd);
      ok = false;
      value = `Command ${cmd} not found`;
    }
    await send(([i, o, v]) => window.__PELU__ && (window.__PELU__ as unknown as Native)._reply(i, o, v), [id, ok, value]);
    if (emitted) {
      await send(([e, p]) => window.__PELU__ && (window.__PELU__ as unknown as Native)._event(e, p), [
        emitted.event,
        emitted.payload,
      ]);
    }
    pending--;
    lastActivity = Date.now();
  });
  await page.addInitScript(
    "window.webkit = { messageHandlers: { pelu: { postMessage: (text) => { window.__peluFakeNative(String(text)); } } } };\n" +
      bridge,
  );

  return {
    calls,
    unknown,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    invoked: (cmd) =>
      calls.some((c) => c.cmd === cmd)
        ? Promise.resolve()
        : new Promise((done, fail) => {
            const timer = setTimeout(() => fail(new Error(`${cmd} was not invoked`)), WAIT_MS);
            waiters.push({ cmd, done: () => (clearTimeout(timer), done()) });
          }),
    async settled() {
      for (;;) {
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const quietFor = Date.now() - lastActivity;
        if (pending === 0 && quietFor >= QUIET_MS) return;
        await page.waitForTimeout(QUIET_MS - Math.min(quietFor, QUIET_MS) + 10);
      }
    },
  };
}

interface Native {
  _reply(id: unknown, ok: unknown, value: unknown): void;
  _event(event: unknown, payload: unknown): void;
}

// ---------------------------------------------------------------------------
// One check: the bundle, its server, the browser, and windows opened in it

export const SHOTS = resolve(process.env.PELU_SCREENSHOT_DIR || join(ROOT, "build/screenshots"));
export const BACKEND_URL = process.env.VITE_BACKEND_URL || "https://pelu-backend.invalid";

export interface Check {
  browser: Browser;
  server: PageServer;
  close(): Promise<void>;
}

/** Builds the bundle when needed, serves it and starts the browser. */
export async function startCheck(): Promise<Check> {
  requireChromium();
  await ensureBundle();
  const server = await servePages(basePolicy(BACKEND_URL));
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  mkdirSync(SHOTS, { recursive: true });
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/** One check for the calling test file: started before its tests, closed after them. */
export function checkPerFile(): () => Check {
  let check: Check | undefined;
  beforeAll(async () => {
    check = await startCheck();
  }, 120_000);
  afterAll(async () => {
    await check?.close();
  });
  return () => {
    if (!check) throw new Error("The page check did not start");
    return check;
  };
}

export interface CheckedWindow {
  context: BrowserContext;
  page: Page;
  /** Console errors, page errors, failed requests and requests outside the page server. */
  problems: string[];
}

/** A fresh browser context and page whose every problem is recorded. */
export async function openWindow(check: Check, viewport: { width: number; height: number }): Promise<CheckedWindow> {
  const context = await check.browser.newContext({ viewport, serviceWorkers: "block" });
  const problems: string[] = [];
  await context.route(
    (url) => url.origin !== check.server.origin,
    (route) => {
      problems.push(`request outside the page server: ${route.request().url()}`);
      return route.abort();
    },
  );
  const page = await context.newPage();
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console error: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`failed request: ${r.url()} (${r.failure()?.errorText})`));
  return { context, page, problems };
}

/** ["a", "a", "b"] -> ["a ×2", "b"] */
export function runs(names: string[]): string[] {
  const out: { name: string; count: number }[] = [];
  for (const name of names) {
    const last = out[out.length - 1];
    if (last?.name === name) last.count++;
    else out.push({ name, count: 1 });
  }
  return out.map((r) => (r.count > 1 ? `${r.name} ×${r.count}` : r.name));
}

/** What a failed check prints: unknown commands, problems and the commands in order. */
export function checkReport(shell: FakeShell, problems: string[]): string {
  return [
    `unknown commands: ${JSON.stringify(shell.unknown)}`,
    ...problems,
    `commands: ${runs(shell.calls.map((c) => c.cmd)).join(", ")}`,
  ].join("\n");
}

/**
 * How far an element's content runs past its own box (its scroll width over
 * its width) and its right edge past the element around it that `outer`
 * names, in CSS pixels: zeros when its text stays inside.
 */
export const overrun = (element: Locator, outer: string) =>
  element.evaluate((el, selector) => {
    const box = (el.closest(selector) ?? document.documentElement).getBoundingClientRect();
    return { scroll: el.scrollWidth - el.clientWidth, right: Math.max(0, Math.ceil(el.getBoundingClientRect().right - box.right)) };
  }, outer);

/** A 400-character address without a break opportunity. */
export const LONG_ADDRESS = `https://example.org/${"a1b2c3d4e5".repeat(38)}`;

/**
 * A model answer made to cost the page: a header of thousands of columns over
 * thousands of one-character rows, then thousands of stars around "word".
 */
export const HOSTILE_ANSWER = `|${"a|".repeat(2400)}\n|${"-|".repeat(2400)}\n${"a\n".repeat(4000)}\n${"*".repeat(8192)}word${"*".repeat(8192)}`;

/**
 * Opens the window `label` over the fake shell (its answers may need the
 * page), loads the bundle, runs the steps with a screenshot helper, and
 * checks the page met no problem and asked for no unknown command; a failed
 * step's error carries the report.
 */
export async function drive(
  check: Check,
  label: string,
  viewport: { width: number; height: number },
  answers: Record<string, Answer> | ((page: Page) => Record<string, Answer>),
  steps: (page: Page, shell: FakeShell, shot: (name: string) => Promise<unknown>) => Promise<void>,
) {
  const { context, page, problems } = await openWindow(check, viewport);
  try {
    const shell = await installFakeShell(page, label, typeof answers === "function" ? answers(page) : answers);
    const report = () => checkReport(shell, problems);
    try {
      await page.goto(`${check.server.origin}/index.html`);
      await steps(page, shell, (name) => page.screenshot({ path: join(SHOTS, `${name}.png`) }));
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : String(error)}\n${report()}`);
    }
    expect(shell.unknown, report()).toEqual([]);
    expect(problems, report()).toEqual([]);
  } finally {
    await context.close();
  }
}

/** Delivers an event from the native side to the page. */
export const nativeEvent = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) => (window.__PELU__ as unknown as { _event(e: unknown, p: unknown): void })._event(e, p),
    [event, payload] as const,
  );

/** The answers of a screen translation whose batches translate each text by `translate`. */
export const screenTranslateAnswers = (translate: (text: string) => string): Record<string, Answer> => ({
  process_screen_translate: null,
  translate_screen_batch: (args: Record<string, unknown>) =>
    JSON.stringify({
      translations: (args.segments as string[][]).map(([id, text]) => ({ id, translation: translate(text) })),
    }),
});
