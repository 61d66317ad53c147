import { installShellDouble, type ShellDouble } from "../shell/double";
import {
  collectSupportLogs,
  formatLogArgs,
  formatLogBuffer,
  installConsoleCapture,
  LOG_BUFFER_KEY,
  loadLogBuffer,
  logBuffer,
  recordLog,
  reloadLogBuffer,
} from "./logBuffer";

let shell: ShellDouble;
beforeEach(() => {
  localStorage.clear();
  reloadLogBuffer();
  shell = installShellDouble({ label: "settings" });
});
afterEach(() => shell.uninstall());

const stored = () => JSON.parse(localStorage.getItem(LOG_BUFFER_KEY) ?? "null");

describe("log buffer", () => {
  it("keeps the last 200 entries in memory and in storage", () => {
    for (let i = 1; i <= 201; i++) recordLog("warn", `entry ${i}`);
    expect(logBuffer()).toHaveLength(200);
    expect(logBuffer()[0].message).toBe("entry 2");
    expect(stored().map((e: { message: string }) => e.message)).toEqual(Array.from({ length: 200 }, (_, i) => `entry ${i + 2}`));
  });

  it.each([
    [null, []],
    ["not json", []],
    ['{"a":1}', []],
    ['[{"level":"error","message":"m","timestamp":"t"}]', [{ level: "error", message: "m", timestamp: "t" }]],
  ])("loads %j", (text, expected) => {
    if (text !== null) localStorage.setItem(LOG_BUFFER_KEY, text);
    expect(loadLogBuffer()).toEqual(expected);
  });

  it("goes on in memory when storage fails", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    recordLog("error", "kept");
    expect(logBuffer().map((e) => e.message)).toEqual(["kept"]);
  });

  it("captures console errors and warnings with secrets removed, and rejections", () => {
    const passedOn = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    installConsoleCapture();
    installConsoleCapture();
    console.error("call to https://api.example.org/v1 failed:", "Authorization: Bearer sk-secret-1");
    console.warn("careful", { n: 1 });
    console.info("not captured");
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "lost promise" }));
    expect(logBuffer().map((e) => [e.level, e.message])).toEqual([
      ["error", "call to [url] failed: Authorization: Bearer [redacted]"],
      ["warn", 'careful {"n":1}'],
      ["unhandledrejection", "lost promise"],
    ]);
    expect(passedOn).toHaveBeenCalledWith("call to https://api.example.org/v1 failed:", "Authorization: Bearer sk-secret-1");
    expect(logBuffer()[0].timestamp).toMatch(/Z$/);
  });

  it("formats arguments and lines", () => {
    const error = new Error("boom");
    error.stack = "at x";
    const cyclic: Record<string, unknown> = {};
    cyclic.me = cyclic;
    expect(formatLogArgs(["a", 1, error, cyclic, undefined])).toBe("a 1 boom\nat x [object Object] undefined");
    expect(formatLogBuffer([{ level: "warn", message: "m", timestamp: "T" }])).toBe("[T] WARN: m");
  });
});

describe("collectSupportLogs", () => {
  it("joins the native logs, redacted, and the page's", async () => {
    shell.handle("read_recent_logs", "  native line with api_key=abc123\n");
    recordLog("error", "page line");
    const text = await collectSupportLogs();
    const lines = text.split("\n");
    expect(lines[0]).toBe("=== Native app logs ===");
    expect(lines[1]).toBe("native line with api_key=[redacted]");
    expect(lines[2]).toBe("=== Frontend logs ===");
    expect(lines[3]).toMatch(/^\[.*\] ERROR: page line$/);
  });

  it("reads (none) where there is nothing", async () => {
    shell.fail("read_recent_logs", "no logs");
    expect(await collectSupportLogs()).toBe("=== Native app logs ===\n(none)\n=== Frontend logs ===\n(none)");
  });

  it("keeps the last 40 KiB of the page's logs", async () => {
    shell.handle("read_recent_logs", "");
    for (let i = 0; i < 200; i++) recordLog("error", `${i} ` + "ab ".repeat(130) + "end");
    const page = (await collectSupportLogs()).split("=== Frontend logs ===\n")[1];
    expect(page.length).toBeLessThanOrEqual(40 * 1024);
    expect(page.endsWith("ERROR: 199 " + "ab ".repeat(130) + "end")).toBe(true);
  });
});
