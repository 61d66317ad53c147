// The list of the user's sent support messages (settings window, feedback
// section): the local records merged with the backend's for the signed-in
// user, loaded each time the list is opened and again when the user changes.
import { useEffect, useRef, useState } from "react";
import { loadLocalTickets, loadRemoteTickets, mergeTickets, type TicketEntry } from "../lib/feedback";
import { useAppStore } from "../store/appStore";
import { LinkIcon } from "../frame/icons";

export function TicketList() {
  const userId = useAppStore((s) => s.user?.id ?? null);
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [tickets, setTickets] = useState<TicketEntry[]>([]);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    if (!open) return;
    setLoading(true);
    void (async () => {
      const local = await loadLocalTickets();
      let remote: TicketEntry[] = [];
      if (userId) {
        try {
          remote = await loadRemoteTickets();
        } catch {
          remote = [];
        }
      }
      if (mine !== generation.current) return;
      setTickets(mergeTickets(local, remote));
      setLoading(false);
    })();
  }, [open, userId]);

  return (
    <div className="mt-3 border-t border-white/5 pt-3">
      <button
        type="button"
        className="text-[10px] font-bold uppercase tracking-widest text-slate-400 hover:text-white"
        onClick={() => setOpen((o) => !o)}
      >
        {open ? "Hide" : "Show"} My Tickets
      </button>
      {open ? (
        <ul className="custom-scrollbar mt-2 max-h-[160px] space-y-1 overflow-y-auto">
          {loading ? <li className="text-xs text-slate-500">Loading…</li> : null}
          {!loading && tickets.length === 0 ? <li className="text-xs text-slate-500">No tickets sent yet.</li> : null}
          {tickets.map((t) => (
            <li key={t.id} className="flex items-center gap-2 text-xs text-slate-300">
              <span className="flex-1 truncate">{`[${t.type}] ${t.messageExcerpt}`}</span>
              {t.githubIssueUrl ? (
                <a href={t.githubIssueUrl} target="_blank" rel="noreferrer noopener" aria-label="Open ticket">
                  <LinkIcon width={11} height={11} />
                </a>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
