// The main panel's geometry as pure rules: the window height it wants for its
// content, the width while the insight drawer is open, the text-area height,
// and the context menu's items and size. The panel measures, these decide.
import { clamp } from "../../components/windowChrome";
import type { FlyoutMenuItem } from "../../lib/flyout";

export const MIN_HEIGHT = 450;
export const MAX_HEIGHT = 800;
export const MIN_CONTENT = 120;
export const DRAWER_MIN_WIDTH = 880;
/** A wanted height this close to the applied one sends no resize. */
export const RESIZE_TOLERANCE = 4;
export const TEXTAREA_MIN = 96;
export const TEXTAREA_MAX = 200;
export const MENU_WIDTH = 170;
export const MENU_ROW = 33;
export const MENU_PADDING = 8;
export const MAX_INSIGHT_WORDS = 40;

export const textareaHeight = (scrollHeight: number) => clamp(scrollHeight, TEXTAREA_MIN, TEXTAREA_MAX);

/** One frame's measurements (CSS pixels). */
export interface PanelMeasure {
  /** The root element's whole height (it fills the window). */
  rootHeight: number;
  inputHeight: number;
  outputHeight: number;
  /** The content's natural height: what it needs, not what the stretched box around it is given. */
  contentHeight: number;
  /** The drawer header's height (0 while the drawer is closed). */
  drawerHeaderHeight: number;
  drawerOpen: boolean;
}

export interface PanelWindow {
  scaleFactor(): Promise<number>;
  innerSize(): Promise<{ width: number; height: number }>;
  setSize(width: number, height: number): Promise<void>;
}

/** The window width for the drawer state, and the width to remember. */
export function drawerWidth(current: number, before: number | null, drawerOpen: boolean): { width: number; before: number | null } {
  if (drawerOpen) {
    return { width: Math.max(current, before ?? current, DRAWER_MIN_WIDTH), before: before ?? current };
  }
  return { width: before ?? current, before: null };
}

/**
 * The auto-resize memory of one panel: measured chrome height, last applied
 * height and drawer state, the width before the drawer opened, and the
 * generation that lets only the newest resize set the size.
 */
export class AutoResizer {
  chromeHeight: number | null = null;
  appliedHeight: number | null = null;
  appliedDrawer = false;
  widthBeforeDrawer: number | null = null;
  generation = 0;
  /**
   * Set when a resize changes the width: the content wraps anew at the new
   * width, so the panel measures it again once the window has that width.
   */
  widthChanging = false;

  /** The window height the content wants (also fixes the chrome height once the output has grown). */
  wantedHeight(m: PanelMeasure): number {
    const chrome = this.chromeHeight ?? m.rootHeight - m.inputHeight - m.outputHeight;
    if (this.chromeHeight === null && m.outputHeight > MIN_CONTENT) this.chromeHeight = chrome;
    const content = Math.max(MIN_CONTENT, m.contentHeight + (m.drawerOpen ? m.drawerHeaderHeight : 0));
    return clamp(chrome + m.inputHeight + content, MIN_HEIGHT, MAX_HEIGHT);
  }

  /** Applies one frame's measurements to the window; resolves once done (or dropped). */
  async apply(m: PanelMeasure, win: PanelWindow): Promise<void> {
    const height = this.wantedHeight(m);
    if (this.appliedHeight !== null && this.appliedDrawer === m.drawerOpen && Math.abs(height - this.appliedHeight) < RESIZE_TOLERANCE) return;
    const gen = ++this.generation;
    try {
      const [scale, inner] = await Promise.all([win.scaleFactor(), win.innerSize()]);
      if (gen !== this.generation) return;
      this.appliedHeight = height;
      this.appliedDrawer = m.drawerOpen;
      const current = inner.width / (scale || 1);
      const { width, before } = drawerWidth(current, this.widthBeforeDrawer, m.drawerOpen);
      this.widthBeforeDrawer = before;
      if (Math.abs(width - current) >= 1) this.widthChanging = true;
      await win.setSize(width, height);
    } catch (error) {
      console.error("Ghost auto-resize failed:", error);
      this.appliedHeight = null;
    }
  }
}

export type MenuZone = "input" | "result";
export type MenuSurface = "output" | "insight";

/** The context menu's items for where it was opened and what is selected. */
export function buildContextMenuItems(zone: MenuZone, surface: MenuSurface, hasSelection: boolean, selectedWordCount: number): FlyoutMenuItem[] {
  const items: FlyoutMenuItem[] = [];
  if (zone === "input" && hasSelection) items.push({ label: "Cut", icon: "cut", action: "cut" });
  if (hasSelection) items.push({ label: "Copy", icon: "copy", action: "copy" });
  if (zone === "input") items.push({ label: "Paste", icon: "paste", action: "paste" });
  if (zone === "result" && surface !== "insight" && selectedWordCount >= 1 && selectedWordCount <= MAX_INSIGHT_WORDS) {
    items.push({ label: "Insight", icon: "insight", action: "insight" });
  }
  return items;
}

/** The menu's height: its items and the flyout's own "Settings" row. */
export const contextMenuHeight = (itemCount: number) => (itemCount + 1) * MENU_ROW + MENU_PADDING;

/** The number of blank-separated words of a selection. */
export const wordCount = (text: string) => (text.trim() === "" ? 0 : text.trim().split(/\s+/).length);
