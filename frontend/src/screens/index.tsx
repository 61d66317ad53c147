// The screen of each window label.
import type { ComponentType } from "react";
import { ScreenPlaceholder } from "./Placeholder";
import { HistoryWindow } from "./history/HistoryWindow";
import { ScreenTranslateOverlay } from "./overlay/ScreenTranslateOverlay";
import { SnipeOverlay } from "./overlay/SnipeOverlay";
import { SettingsWindow } from "./settings/SettingsWindow";
import { UpdaterWindow } from "./updater/UpdaterWindow";

const placeholder = (name: string): ComponentType => {
  const Screen = () => <ScreenPlaceholder name={name} />;
  Screen.displayName = name;
  return Screen;
};

export const GhostWindow = placeholder("GhostWindow");
export const FlyoutWindow = placeholder("FlyoutWindow");

export { HistoryWindow, ScreenTranslateOverlay, SettingsWindow, SnipeOverlay, UpdaterWindow };

export interface ScreenRow {
  screen: ComponentType;
  initSettings: boolean;
}

export const SCREENS: Record<string, ScreenRow> = {
  main: { screen: GhostWindow, initSettings: true },
  settings: { screen: SettingsWindow, initSettings: true },
  history: { screen: HistoryWindow, initSettings: true },
  sniper: { screen: SnipeOverlay, initSettings: false },
  "screen-translate": { screen: ScreenTranslateOverlay, initSettings: false },
  updater: { screen: UpdaterWindow, initSettings: false },
  flyout: { screen: FlyoutWindow, initSettings: false },
};
