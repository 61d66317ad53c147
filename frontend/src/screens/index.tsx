// The screen of each window label.
import type { ComponentType } from "react";
import { FlyoutWindow } from "./flyout/FlyoutWindow";
import { HistoryWindow } from "./history/HistoryWindow";
import { GhostWindow } from "./main/GhostWindow";
import { ScreenTranslateOverlay } from "./overlay/ScreenTranslateOverlay";
import { SnipeOverlay } from "./overlay/SnipeOverlay";
import { SettingsWindow } from "./settings/SettingsWindow";
import { UpdaterWindow } from "./updater/UpdaterWindow";

export { FlyoutWindow, GhostWindow, HistoryWindow, ScreenTranslateOverlay, SettingsWindow, SnipeOverlay, UpdaterWindow };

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
