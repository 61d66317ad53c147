// How the main panel shows a translation's hazard level: the notice under the
// translation, the Explain button's dot and the insight drawer's header.

export interface HazardNotice {
  title: string;
  box: string;
  icon: "octagon" | "triangle";
  italic: boolean;
}

/** The notice under the translation ("high" and "medium" only). */
export function hazardNotice(level: string): HazardNotice | null {
  if (level === "high") return { title: "High Cultural Risk", box: "border-rose-500/40 bg-rose-500/10 text-rose-200", icon: "octagon", italic: true };
  if (level === "medium") return { title: "Cultural Nuance", box: "border-amber-500/40 bg-amber-500/10 text-amber-200", icon: "triangle", italic: false };
  return null;
}

/** The Explain button's dot, or null for the sparkles icon ("safe"). */
export function hazardDot(level: string, animated: boolean): string | null {
  if (level === "safe") return null;
  if (level === "high") return `bg-rose-500 ${animated ? "animate-ping" : ""}`;
  if (level === "medium") return `bg-amber-500 ${animated ? "animate-pulse" : ""}`;
  return "bg-amber-400";
}

export interface DrawerHeaderLook {
  header: string;
  title: string;
  icon: "sparkles" | "triangle";
}

/** The drawer header's colours: by hazard while it shows an explanation, neutral otherwise. */
export function drawerHeaderLook(level: string, isInsight: boolean): DrawerHeaderLook {
  const neutral: DrawerHeaderLook = { header: "bg-slate-900/60", title: "text-indigo-300", icon: "sparkles" };
  if (!isInsight) return neutral;
  switch (level) {
    case "high":
      return { header: "bg-rose-500/15", title: "font-bold text-rose-400", icon: "triangle" };
    case "medium":
      return { header: "bg-amber-500/15", title: "font-bold text-amber-400", icon: "triangle" };
    case "low":
      return { header: "bg-amber-400/10", title: "text-amber-300", icon: "triangle" };
    case "safe":
      return neutral;
    default:
      return { header: "bg-slate-900/60", title: "text-slate-300", icon: "triangle" };
  }
}
