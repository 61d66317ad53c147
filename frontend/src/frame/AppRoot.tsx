// The application root of every window: reads the window's label, picks the
// label's screen, and in the main window drives the start-up (settings, the
// silent update check, the welcome toast, the deep-link listeners and the
// first showing of the panel).
import { useEffect, useState } from "react";
import { getCurrentWindow, invoke, listen, onOpenUrl, type UnlistenFn } from "../shell";
import { SCREENS } from "../screens";
import { useAppStore } from "../store/appStore";
import { ErrorBoundary } from "./ErrorBoundary";
import { ToastStack } from "./ToastStack";

export const WELCOME_TOAST = "Kalm System Active";
export const WELCOME_DELAY_MS = 1000;

function readLabel(): string {
  try {
    return getCurrentWindow().label || "main";
  } catch {
    return "main";
  }
}

export function AppRoot() {
  const [label, setLabel] = useState("");

  useEffect(() => {
    const current = readLabel();
    setLabel(current);
    const store = useAppStore.getState();
    if (SCREENS[current]?.initSettings) void store.initSettings();
    if (current !== "main") return;

    void store.checkForUpdates(true);
    const welcome = setTimeout(() => useAppStore.getState().addToast(WELCOME_TOAST, "info"), WELCOME_DELAY_MS);

    let torn = false;
    const unlisteners: UnlistenFn[] = [];
    const processDeepLink = (url: string) => void useAppStore.getState().processDeepLink(url);
    Promise.all([
      onOpenUrl((urls) => urls.forEach(processDeepLink)),
      listen<string>("deep-link-received", (e) => {
        if (typeof e.payload === "string") processDeepLink(e.payload);
      }),
    ])
      .then((registered) => {
        if (torn) registered.forEach((u) => u());
        else unlisteners.push(...registered);
      })
      .catch((error) => console.error("Failed to setup deep link listeners:", error));

    return () => {
      torn = true;
      clearTimeout(welcome);
      unlisteners.splice(0).forEach((u) => u());
    };
  }, []);

  useEffect(() => {
    if (label !== "main") return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        second = 0;
        invoke("show_main_window").catch(() => undefined);
      });
    });
    return () => {
      cancelAnimationFrame(first);
      if (second) cancelAnimationFrame(second);
    };
  }, [label]);

  if (!label) return <div className="h-full w-full bg-transparent" data-testid="label-pending" />;
  const Screen = SCREENS[label]?.screen;
  return (
    <>
      <ToastStack />
      <ErrorBoundary>{Screen ? <Screen /> : null}</ErrorBoundary>
    </>
  );
}
