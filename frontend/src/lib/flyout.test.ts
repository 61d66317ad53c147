import { installShellDouble, type ShellDouble } from "../shell/double";
import { flush } from "../test/helpers";
import { flyoutScreenRect, hideFlyout, selectFlyoutItem, showFlyout } from "./flyout";

let shell: ShellDouble;
beforeEach(() => {
  shell = installShellDouble({
    label: "main",
    commands: {
      "plugin:window|scale_factor": 1.5,
      "plugin:window|outer_position": { x: 1000, y: 200 },
      show_flyout: null,
      hide_flyout: () => {
        shell.emit("flyout-closed", null);
        return null;
      },
    },
  });
});
afterEach(() => shell.uninstall());

it.each([
  [undefined, { x: 1150, y: 275, width: 285, height: 450 }],
  ["above" as const, { x: 1150, y: -175, width: 285, height: 450 }],
])("places the flyout in physical pixels (placement %s)", (placement, expected) => {
  expect(flyoutScreenRect({ clientX: 100, clientY: 50, width: 190, height: 300, placement }, 1.5, { x: 1000, y: 200 })).toEqual(expected);
});

it("sends the request with a new id and settles once with the matching choice", async () => {
  const choice = showFlyout({ clientX: 100, clientY: 50, width: 190, height: 300 }, { kind: "language-list", current: "French", recent: [] });
  await flush();
  const [call] = shell.callsOf("show_flyout");
  expect(call).toMatchObject({ x: 1150, y: 275, width: 285, height: 450, payload: { kind: "language-list", current: "French" } });
  const reqId = (call.payload as { reqId: string }).reqId;
  expect(reqId).toMatch(/^[0-9a-f-]{36}$/);

  shell.emit("flyout-select", { reqId: "someone-else", value: "Thai" });
  await selectFlyoutItem(reqId, "German");
  expect(await choice).toBe("German");
  expect(shell.listeners("flyout-select")).toBe(0);
  expect(shell.listeners("flyout-closed")).toBe(0);
});

it("settles every waiting opener with null when the flyout closes", async () => {
  const a = showFlyout({ clientX: 0, clientY: 0, width: 10, height: 10 }, { kind: "menu", items: [] });
  const b = showFlyout({ clientX: 0, clientY: 0, width: 10, height: 10 }, { kind: "tone-hint" });
  await flush();
  await hideFlyout();
  expect(await Promise.all([a, b])).toEqual([null, null]);
});

it("settles when the flyout closes before show_flyout has answered", async () => {
  shell.handle("show_flyout", () => {
    shell.emit("flyout-closed", null);
    return new Promise((resolve) => setTimeout(() => resolve(null), 5));
  });
  const choice = showFlyout({ clientX: 0, clientY: 0, width: 10, height: 10 }, { kind: "menu" });
  expect(await choice).toBeNull();
  expect(shell.listeners("flyout-closed")).toBe(0);
});

it("rejects when show_flyout fails and listens to nothing then", async () => {
  shell.fail("show_flyout", "window could not be made");
  await expect(showFlyout({ clientX: 0, clientY: 0, width: 10, height: 10 }, { kind: "menu" })).rejects.toBe("window could not be made");
  expect(shell.listeners("flyout-select")).toBe(0);
  expect(shell.listeners("flyout-closed")).toBe(0);
});
