// The screen of the window "flyout": draws the request on show (the language
// list with its search, the context menu, or the custom-tone hint) and sends
// the choice back to its opener.
import { useEffect, useRef, useState, type ComponentType, type SVGProps } from "react";
import { ClipboardIcon, CopyIcon, GearIcon, ScissorsIcon, SearchIcon } from "../../components/icons";
import { hideFlyout, selectFlyoutItem, type FlyoutMenuItem, type FlyoutRequest } from "../../lib/flyout";
import { LANGUAGE_NAMES } from "../../lib/languages";
import { invoke, listen, type UnlistenFn } from "../../shell";

export const TONE_HINT = "Set your custom tone in Settings";

const MENU_ICONS: Record<string, ComponentType<SVGProps<SVGSVGElement>>> = {
  cut: ScissorsIcon,
  copy: CopyIcon,
  paste: ClipboardIcon,
  insight: SearchIcon,
};

const SETTINGS_ITEM: FlyoutMenuItem = { label: "Settings", icon: "settings", action: "settings" };

const isRequest = (v: unknown): v is FlyoutRequest => v !== null && typeof v === "object" && typeof (v as FlyoutRequest).kind === "string";

/** The names of the list for a search text (case-insensitive substring). */
export const filterLanguages = (search: string) => {
  const needle = search.toLowerCase();
  return LANGUAGE_NAMES.filter((name) => name.toLowerCase().includes(needle));
};

function LanguageList({ request, search, setSearch, choose, searchRef }: {
  request: FlyoutRequest;
  search: string;
  setSearch: (s: string) => void;
  choose: (value: string) => void;
  searchRef: React.RefObject<HTMLInputElement | null>;
}) {
  const recent = Array.isArray(request.recent) ? request.recent.filter((r): r is string => typeof r === "string") : [];
  const names = filterLanguages(search);
  const entry = (name: string, key: string) => (
    <button
      key={key}
      type="button"
      role="option"
      aria-selected={name === request.current}
      onClick={() => choose(name)}
      className={`block w-full rounded px-2 py-1 text-left text-xs ${
        name === request.current ? "bg-indigo-500/20 font-bold text-indigo-200" : "text-slate-300 hover:bg-white/10"
      }`}
    >
      {name}
    </button>
  );
  const heading = (text: string) => <div className="px-2 pb-1 pt-2 text-[9px] font-black uppercase tracking-widest text-slate-500">{text}</div>;
  return (
    <div className="flex h-full flex-col">
      <input
        ref={searchRef}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        placeholder="Search..."
        dir="auto"
        className="m-2 rounded-md border border-slate-700 bg-slate-800/80 px-2 py-1 text-xs text-slate-100 outline-none focus:border-indigo-500"
      />
      <div role="listbox" className="flex-1 overflow-y-auto px-1 pb-2">
        {search === "" && recent.length > 0 && (
          <>
            {heading("Recent")}
            {recent.map((name, i) => entry(name, `r-${i}-${name}`))}
            <div className="mx-2 my-1 h-px bg-slate-700/60" />
          </>
        )}
        {search === "" && heading("All")}
        {names.map((name) => entry(name, `a-${name}`))}
        {names.length === 0 && <div className="px-2 py-3 text-center text-xs text-slate-500">No results</div>}
      </div>
    </div>
  );
}

function Menu({ request, choose }: { request: FlyoutRequest; choose: (value: string) => void }) {
  const items = [...(Array.isArray(request.items) ? request.items : []), ...(request.showSettings ? [SETTINGS_ITEM] : [])];
  return (
    <div role="menu" className="p-1">
      {items.map((item, i) => {
        const Icon = MENU_ICONS[item.icon] ?? GearIcon;
        return (
          <button
            key={`${item.action}-${i}`}
            type="button"
            role="menuitem"
            onClick={() => choose(item.action)}
            className="flex h-[33px] w-full items-center gap-2 rounded px-2 text-left text-xs text-slate-200 hover:bg-white/10"
          >
            <Icon className="h-3 w-3 text-slate-400" />
            {item.label}
          </button>
        );
      })}
    </div>
  );
}

function ToneHint({ choose }: { choose: (value: string) => void }) {
  return (
    <div className="flex h-full flex-col justify-center gap-2 p-2">
      <div className="text-center text-[11px] text-slate-300">{TONE_HINT}</div>
      <button
        type="button"
        onClick={() => choose("open-settings")}
        className="w-full rounded-md bg-indigo-600 px-2 py-1 text-[11px] font-bold text-white hover:bg-indigo-500"
      >
        Open Settings
      </button>
    </div>
  );
}

export function FlyoutWindow() {
  const [request, setRequest] = useState<FlyoutRequest | null>(null);
  const [search, setSearch] = useState("");
  // Counts the requests received, so that the focus moves once each one is drawn.
  const [shown, setShown] = useState(0);
  const searchRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    invoke("get_flyout_content")
      .then((content) => {
        if (isRequest(content)) setRequest(content);
      })
      .catch(() => undefined);
    let torn = false;
    let unlisten: UnlistenFn | null = null;
    listen("flyout-content", (e) => {
      setSearch("");
      setRequest(isRequest(e.payload) ? e.payload : null);
      setShown((n) => n + 1);
    })
      .then((u) => (torn ? u() : (unlisten = u)))
      .catch(() => undefined);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      hideFlyout().catch(() => undefined);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      torn = true;
      unlisten?.();
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  // The frame after the request is drawn: a search field that replaced the
  // menu or the hint exists only from then on.
  useEffect(() => {
    if (shown === 0) return;
    const frame = requestAnimationFrame(() => searchRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [shown]);

  if (!request) return <div className="h-full w-full bg-transparent" data-screen="FlyoutWindow" data-testid="flyout-empty" />;

  const choose = (value: string) => {
    selectFlyoutItem(request.reqId ?? "", value).catch(() => undefined);
  };

  return (
    <div className="h-full w-full overflow-hidden rounded-lg border border-slate-700/80 bg-slate-950/95 text-slate-100 backdrop-blur-md" data-screen="FlyoutWindow" data-flyout-kind={request.kind}>
      {request.kind === "language-list" ? (
        <LanguageList request={request} search={search} setSearch={setSearch} choose={choose} searchRef={searchRef} />
      ) : request.kind === "menu" ? (
        <Menu request={request} choose={choose} />
      ) : (
        <ToneHint choose={choose} />
      )}
    </div>
  );
}
