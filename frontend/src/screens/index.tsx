// The screen of each window label.
import type { ComponentType } from "react";
import { ScreenPlaceholder } from "./Placeholder";
import { FlyoutWindow } from "./flyout/FlyoutWindow";
import { GhostWindow } from "./main/GhostWindow";

const placeholder = (name: string): ComponentType => {
  const Screen = () => <ScreenPlaceholder name={name} />;
  Screen.displayName = name;
  return Screen;
};

export const SettingsWindow = placeholder("SettingsWindow");
export const HistoryWindow = placeholder("HistoryWindow");
export const SnipeOverlay = placeholder("SnipeOverlay");
export const ScreenTranslateOverlay = placeholder("ScreenTranslateOverlay");
export const UpdaterWindow = placeholder("UpdaterWindow");

export { FlyoutWindow, GhostWindow };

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
