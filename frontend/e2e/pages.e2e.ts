// The built bundle in a real browser, once per window label: the page loads
// under the shell's security policy with a fake shell behind the bridge,
// renders the label's screen, runs its start-up to the end without a console
// error, a page error or a command the shell does not have, and leaves a
// screenshot in build/screenshots/ (PELU_SCREENSHOT_DIR).
import { join } from "node:path";
import { expect, test } from "vitest";
import { SHOTS, checkReport, installFakeShell, openWindow, checkPerFile } from "./harness";
import { STARTUP } from "./startup";

const WELCOME_TOAST = "Kalm System Active";

// label, the screen it shows, its window size
const WINDOWS: [string, string, { width: number; height: number }][] = [
  ["main", "GhostWindow", { width: 520, height: 500 }],
  ["flyout", "FlyoutWindow", { width: 420, height: 320 }],
  ["sniper", "SnipeOverlay", { width: 1280, height: 720 }],
  ["screen-translate", "ScreenTranslateOverlay", { width: 1280, height: 720 }],
  ["history", "HistoryWindow", { width: 900, height: 640 }],
  ["settings", "SettingsWindow", { width: 900, height: 640 }],
  ["updater", "UpdaterWindow", { width: 480, height: 360 }],
];

const currentCheck = checkPerFile();

test.each(WINDOWS)("window %s shows %s", async (label, screen, viewport) => {
  const { context, page, problems } = await openWindow(currentCheck(), viewport);
  try {
    const shell = await installFakeShell(page, label, STARTUP);
    const report = () => checkReport(shell, problems);

    try {
      await page.goto(`${currentCheck().server.origin}/index.html`);
      await page.locator(`[data-screen="${screen}"]`).waitFor({ timeout: 20_000 });
      if (label === "main") {
        await shell.invoked("show_main_window");
        await page.getByRole("status").filter({ hasText: WELCOME_TOAST }).waitFor({ timeout: 20_000 });
      }
      await shell.settled();
      await page.screenshot({ path: join(SHOTS, `${label}.png`) });
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : String(error)}\n${report()}`);
    }

    expect(shell.unknown, report()).toEqual([]);
    expect(problems, report()).toEqual([]);
    expect(await page.locator("[data-screen]").count(), "one screen").toBe(1);
    if (label === "main") expect(shell.callsOf("show_main_window")).toHaveLength(1);
    else expect(shell.callsOf("show_main_window")).toHaveLength(0);
  } finally {
    await context.close();
  }
});
