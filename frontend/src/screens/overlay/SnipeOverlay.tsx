// The screen of the window "sniper": the user drags a rectangle, which goes to
// process_snipe (the native side closes this window, recognises the text and
// hands it to the main panel). Escape, a right click or a too small drag
// quits: the global shortcuts are registered again and the window put away.
// The window and its page are kept between snips: each "snipe-start" begins
// a fresh selection, drawn before the window is seen (useDrawnReport).
import { useCallback, useEffect, useState } from "react";
import { invoke, listen, type UnlistenFn } from "../../shell";
import { useBlockDevtoolsKeys } from "../../components/windowChrome";
import { useAppStore } from "../../store/appStore";
import { SelectionOverlay, type Selection } from "./SelectionOverlay";
import { useDrawnReport } from "./useDrawnReport";

export function SnipeOverlay() {
  useBlockDevtoolsKeys();
  useDrawnReport(true);
  // Raised by every opening: the selection starts anew.
  const [opening, setOpening] = useState(0);
  useEffect(() => {
    let torn = false;
    let unlisten: UnlistenFn | null = null;
    listen("snipe-start", () => setOpening((n) => n + 1))
      .then((u) => {
        if (torn) u();
        else unlisten = u;
      })
      .catch(() => undefined);
    return () => {
      torn = true;
      unlisten?.();
    };
  }, []);
  const quit = useCallback(async () => {
    await useAppStore.getState().enableShortcuts();
    await invoke("close_window").catch(() => undefined);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      void quit();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [quit]);

  const complete = (rect: Selection) => {
    invoke("process_snipe", { x: rect.x, y: rect.y, width: rect.width, height: rect.height }).catch(() => undefined);
  };

  return (
    <div data-screen="SnipeOverlay" className="h-full w-full">
      <SelectionOverlay key={opening} guideText="Drag to Snipe Text" onComplete={complete} onCancel={() => void quit()} />
    </div>
  );
}
