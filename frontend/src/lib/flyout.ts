// Requests to the flyout window: a screen places the flyout in screen pixels,
// hands it a request through the native side and waits for the choice the
// flyout sends back ("flyout-select"), or for the flyout to close
// ("flyout-closed"). Used by the language picker, the main panel's context
// menu and custom-tone hint, and by the flyout window itself.
import { emit, getCurrentWindow, invoke, listen, type UnlistenFn } from "../shell";

export interface FlyoutMenuItem {
  label: string;
  /** "cut", "copy", "paste", "insight"; any other name shows the settings gear. */
  icon: string;
  action: string;
}

export interface FlyoutRequest {
  kind: "language-list" | "menu" | "tone-hint" | (string & {});
  reqId?: string;
  current?: string;
  recent?: string[];
  items?: FlyoutMenuItem[];
  showSettings?: boolean;
}

/** Where the flyout goes, in CSS pixels of the calling window. */
export interface FlyoutRect {
  clientX: number;
  clientY: number;
  width: number;
  height: number;
  /** "above": `clientY` is the flyout's bottom edge. */
  placement?: "above";
}

export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The flyout's rectangle in physical screen pixels. */
export function flyoutScreenRect(rect: FlyoutRect, scale: number, outer: { x: number; y: number }): ScreenRect {
  const width = Math.round(rect.width * scale);
  const height = Math.round(rect.height * scale);
  const x = outer.x + Math.round(rect.clientX * scale);
  let y = outer.y + Math.round(rect.clientY * scale);
  if (rect.placement === "above") y -= height;
  return { x, y, width, height };
}

/**
 * Opens the flyout with `request` and resolves with the chosen value, or null
 * when the flyout closes without a choice. The listeners are in place before
 * the flyout is shown, so a flyout closed at once still settles the promise.
 */
export async function showFlyout(rect: FlyoutRect, request: FlyoutRequest): Promise<unknown> {
  const win = getCurrentWindow();
  const [scale, outer] = await Promise.all([win.scaleFactor(), win.outerPosition()]);
  const screen = flyoutScreenRect(rect, scale, outer);
  const reqId = crypto.randomUUID();

  let settled = false;
  let resolveChoice: (value: unknown) => void = () => undefined;
  const choice = new Promise<unknown>((resolve) => (resolveChoice = resolve));
  const unlisteners: UnlistenFn[] = [];
  const settle = (value: unknown) => {
    if (settled) return;
    settled = true;
    unlisteners.splice(0).forEach((u) => u());
    resolveChoice(value);
  };
  const keep = (unlisten: UnlistenFn) => (settled ? unlisten() : unlisteners.push(unlisten));

  try {
    keep(
      await listen<{ reqId?: unknown; value?: unknown }>("flyout-select", (e) => {
        if (e.payload && e.payload.reqId === reqId) settle(e.payload.value ?? null);
      }),
    );
    keep(
      await listen("flyout-closed", () => settle(null)),
    );
    await invoke("show_flyout", { ...screen, payload: { ...request, reqId } });
  } catch (error) {
    settled = true;
    unlisteners.splice(0).forEach((u) => u());
    throw error;
  }
  return choice;
}

/** Hides the flyout (every waiting opener then receives null). */
export async function hideFlyout(): Promise<void> {
  await invoke("hide_flyout");
}

/** Sends the choice to the opener of request `reqId`, then hides the flyout. */
export async function selectFlyoutItem(reqId: string, value: unknown): Promise<void> {
  await emit("flyout-select", { reqId, value });
  await hideFlyout();
}
