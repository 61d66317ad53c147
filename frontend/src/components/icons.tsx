// Line icons of the panels and the flyout, drawn inline (24 by 24 grid).
import type { SVGProps } from "react";
import { iconBase } from "../frame/icons";

export { CloseIcon, CopyIcon, WarningIcon } from "../frame/icons";

type Icon = (p: SVGProps<SVGSVGElement>) => React.JSX.Element;

const icon =
  (...paths: string[]): Icon =>
  (p) => (
    <svg {...iconBase} aria-hidden="true" {...p}>
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );

export const GearIcon: Icon = (p) => (
  <svg {...iconBase} aria-hidden="true" {...p}>
    <path d="M12.2 2h-.4a2 2 0 0 0-2 2v.2a2 2 0 0 1-1 1.7l-.4.3a2 2 0 0 1-2 0l-.2-.1a2 2 0 0 0-2.7.7l-.2.4a2 2 0 0 0 .7 2.7l.2.1a2 2 0 0 1 1 1.7v.6a2 2 0 0 1-1 1.7l-.2.1a2 2 0 0 0-.7 2.7l.2.4a2 2 0 0 0 2.7.7l.2-.1a2 2 0 0 1 2 0l.4.3a2 2 0 0 1 1 1.7v.2a2 2 0 0 0 2 2h.4a2 2 0 0 0 2-2v-.2a2 2 0 0 1 1-1.7l.4-.3a2 2 0 0 1 2 0l.2.1a2 2 0 0 0 2.7-.7l.2-.4a2 2 0 0 0-.7-2.7l-.2-.1a2 2 0 0 1-1-1.7v-.6a2 2 0 0 1 1-1.7l.2-.1a2 2 0 0 0 .7-2.7l-.2-.4a2 2 0 0 0-2.7-.7l-.2.1a2 2 0 0 1-2 0l-.4-.3a2 2 0 0 1-1-1.7V4a2 2 0 0 0-2-2z" />
    <circle cx="12" cy="12" r="3" />
  </svg>
);
export const ClockIcon: Icon = (p) => (
  <svg {...iconBase} aria-hidden="true" {...p}>
    <circle cx="12" cy="12" r="10" />
    <path d="M12 6v6l4 2" />
  </svg>
);
export const FocusIcon: Icon = (p) => (
  <svg {...iconBase} aria-hidden="true" {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M3 7V5a2 2 0 0 1 2-2h2M17 3h2a2 2 0 0 1 2 2v2M21 17v2a2 2 0 0 1-2 2h-2M7 21H5a2 2 0 0 1-2-2v-2" />
  </svg>
);
export const MonitorIcon = icon("M4 3h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z", "M8 21h8M12 17v4");
export const MinusIcon = icon("M5 12h14");
export const PinIcon = icon("M12 17v5", "M9 10.8V4h6v6.8l2.6 2.6A2 2 0 0 1 18 15v1a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1v-1a2 2 0 0 1 .4-1.6z", "M8 4h8");
export const LightbulbIcon = icon("M15 14c.2-1 .7-1.7 1.5-2.5A6 6 0 0 0 12 2a6 6 0 0 0-4.5 9.5c.8.8 1.3 1.5 1.5 2.5", "M9 18h6M10 22h4");
export const SparklesIcon = icon("M9.9 15.5A2 2 0 0 0 8.5 14L2.4 12.5a.5.5 0 0 1 0-1L8.5 10A2 2 0 0 0 9.9 8.5l1.6-6.1a.5.5 0 0 1 1 0L14 8.5A2 2 0 0 0 15.5 10l6.1 1.6a.5.5 0 0 1 0 1L15.5 14a2 2 0 0 0-1.4 1.4l-1.6 6.1a.5.5 0 0 1-1 0z", "M20 3v4M22 5h-4");
export const SpeakerIcon = icon("M11 5 6 9H2v6h4l5 4z", "M15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14");
export const ScissorsIcon: Icon = (p) => (
  <svg {...iconBase} aria-hidden="true" {...p}>
    <circle cx="6" cy="6" r="3" />
    <circle cx="6" cy="18" r="3" />
    <path d="M20 4 8.1 15.9M14.5 14.5 20 20M8.1 8.1 12 12" />
  </svg>
);
export const ClipboardIcon = icon("M9 2h6a1 1 0 0 1 1 1v2a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z", "M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2");
export const SearchIcon: Icon = (p) => (
  <svg {...iconBase} aria-hidden="true" {...p}>
    <circle cx="11" cy="11" r="8" />
    <path d="m21 21-4.3-4.3" />
  </svg>
);
export const ChevronDownIcon = icon("m6 9 6 6 6-6");
export const SwapIcon = icon("m16 3 4 4-4 4", "M20 7H4", "m8 21-4-4 4-4", "M4 17h16");
export const PenIcon = icon("M17 3a2.8 2.8 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5z");
export const ScrollIcon = icon("M8 21h12a2 2 0 0 0 2-2v-2H10v2a2 2 0 1 1-4 0V5a2 2 0 1 0-4 0v3h4", "M19 17V5a2 2 0 0 0-2-2H4");
export const CheckIcon = icon("M20 6 9 17l-5-5");
export const EraserIcon = icon("m7 21-4.3-4.3a1 1 0 0 1 0-1.4l10-10a1 1 0 0 1 1.4 0l5.6 5.6a1 1 0 0 1 0 1.4L12 21", "M22 21H7", "m5 11 9 9");
export const OctagonAlertIcon = icon("M7.9 2h8.2L22 7.9v8.2L16.1 22H7.9L2 16.1V7.9z", "M12 8v4M12 16h.01");
export const TriangleAlertIcon = icon("m21.7 18-8-14a2 2 0 0 0-3.5 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.7-3", "M12 9v4M12 17h.01");
export const WifiIcon = icon("M12 20h.01", "M2 8.8a15 15 0 0 1 20 0", "M5 12.9a10 10 0 0 1 14 0", "M8.5 16.4a5 5 0 0 1 7 0");
