import { installShellDouble } from "./double";
import { checkForUpdate, emitTo, getCurrentWindow, listen, once, onOpenUrl, openUrl, routeAlertsToShell } from "./index";

afterEach(() => {
  delete (window as { __PELU__?: unknown }).__PELU__;
});

it("listens through the permission-checked command and stops listening", async () => {
  const shell = installShellDouble({ label: "history" });
  const seen: unknown[] = [];
  const stop = await listen("x", (e) => seen.push(e.payload));
  shell.emit("x", 1);
  stop();
  stop();
  shell.emit("x", 2);
  expect(seen).toEqual([1]);
  expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  const first: unknown[] = [];
  await once("y", (e) => first.push(e.payload));
  shell.emit("y", "a");
  shell.emit("y", "b");
  expect(first).toEqual(["a"]);
});

it("names the commands of the current window, links and updates as the shell expects", async () => {
  const shell = installShellDouble({
    label: "main",
    commands: {
      "plugin:window|set_size": null,
      "plugin:window|scale_factor": 1.5,
      "plugin:opener|open_url": null,
      "plugin:updater|check": { version: "0.9.0", current_version: "0.8.9" },
      "plugin:dialog|message": null,
    },
  });
  const w = getCurrentWindow();
  expect(w.label).toBe("main");
  expect(await w.scaleFactor()).toBe(1.5);
  await w.setSize(600, 480);
  await openUrl("https://example.org");
  await emitTo("flyout", "flyout-content", { kind: "menu" });
  expect(shell.callsOf("plugin:window|set_size")).toEqual([{ label: "main", value: { Logical: { width: 600, height: 480 } } }]);
  expect(shell.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.org" }]);
  expect(shell.sent).toEqual([{ event: "flyout-content", payload: { kind: "menu" }, target: "flyout" }]);
  expect(await checkForUpdate()).toMatchObject({ version: "0.9.0", currentVersion: "0.8.9" });
  shell.handle("plugin:updater|check", null);
  expect(await checkForUpdate()).toBeNull();
  const urls: string[][] = [];
  await onOpenUrl((u) => urls.push(u));
  shell.emit("deep-link://new-url", ["pelu://a"]);
  expect(urls).toEqual([["pelu://a"]]);
  routeAlertsToShell();
  window.alert("copied");
  expect(shell.callsOf("plugin:dialog|message")).toEqual([{ title: "Pelu", message: "copied" }]);
});

it("without the shell the current window cannot be read", () => {
  expect(() => getCurrentWindow()).toThrow("The application shell is not available");
});
