// Support messages: sending a bug report, idea, question or crash report to
// the hosted function "submit-feedback" (with the support logs when the user
// agrees), keeping a record of it in the settings file, and merging the local
// records with those the backend keeps for the signed-in user.
import { getVersion, invoke } from "../shell";
import { useAppStore } from "../store/appStore";
import { backendClient } from "./backend";
import { classifyError, errorText, redactSecrets } from "./errors";
import { collectSupportLogs } from "./logBuffer";

export type FeedbackType = "Bug" | "Idea" | "Question" | "Crash";

export interface FeedbackRequest {
  type: FeedbackType | string;
  message: string;
  attachLogs: boolean;
}

export type FeedbackResult = { success: true; url?: string } | { success: false; error: string };

export interface TicketEntry {
  id: string;
  createdAt: string;
  type: string;
  messageExcerpt: string;
  githubIssueUrl?: string;
}

export interface SupportTicketRow {
  id: string;
  type: string;
  message_excerpt: string;
  github_issue_url?: string | null;
  created_at: string;
}

interface FeedbackReply {
  ticketId?: string;
  url?: string;
  error?: string;
}

export function makeTicketEntry(request: FeedbackRequest, reply: FeedbackReply, now = new Date()): TicketEntry {
  const entry: TicketEntry = {
    id: typeof reply.ticketId === "string" && reply.ticketId ? reply.ticketId : crypto.randomUUID(),
    createdAt: now.toISOString(),
    type: request.type,
    messageExcerpt: request.message.slice(0, 200),
  };
  if (typeof reply.url === "string" && reply.url) entry.githubIssueUrl = reply.url;
  return entry;
}

function platformName(): string {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return nav.userAgentData?.platform || nav.platform || "Unknown";
}

/** Reads the JSON body of a failed function call's reply, when it carries one. */
async function replyError(error: unknown): Promise<string | null> {
  const context = (error as { context?: unknown } | null)?.context;
  if (!context || typeof (context as Response).json !== "function") return null;
  try {
    const body = await (context as Response).json();
    return body && typeof body.error === "string" ? body.error : null;
  } catch {
    return null;
  }
}

export async function submitFeedback(request: FeedbackRequest): Promise<FeedbackResult> {
  try {
    const user = useAppStore.getState().user;
    const [appVersion, logs] = await Promise.all([getVersion(), request.attachLogs ? collectSupportLogs() : Promise.resolve(null)]);
    const body: Record<string, unknown> = {
      type: request.type,
      message: request.message,
      os: platformName(),
      appVersion,
      userEmail: user?.email ?? "",
    };
    if (logs !== null) body.logs = logs;
    const { data, error } = await backendClient().functions.invoke<FeedbackReply>("submit-feedback", { body });
    if (error) {
      const text = await replyError(error);
      throw text !== null ? new Error(text) : error;
    }
    const reply: FeedbackReply = data && typeof data === "object" ? data : {};
    if (reply.error) throw new Error(String(reply.error));
    const entry = makeTicketEntry(request, reply);
    await invoke("add_ticket_history_entry", { entry }).catch(() => undefined);
    return { success: true, url: reply.url };
  } catch (failure) {
    return { success: false, error: classifyError(failure).message };
  }
}

export async function loadLocalTickets(): Promise<TicketEntry[]> {
  try {
    const list = await invoke<TicketEntry[]>("get_ticket_history");
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export function ticketFromRow(row: SupportTicketRow): TicketEntry {
  const entry: TicketEntry = {
    id: row.id,
    createdAt: row.created_at,
    type: row.type,
    messageExcerpt: row.message_excerpt,
  };
  if (row.github_issue_url) entry.githubIssueUrl = row.github_issue_url;
  return entry;
}

/** One entry per id, remote over local, newest first. */
export function mergeTickets(local: TicketEntry[], remote: TicketEntry[]): TicketEntry[] {
  const byId = new Map<string, TicketEntry>();
  for (const t of local) byId.set(t.id, t);
  for (const t of remote) byId.set(t.id, t);
  return [...byId.values()].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export async function loadRemoteTickets(): Promise<TicketEntry[]> {
  const { data, error } = await backendClient()
    .from("support_tickets")
    .select("id, type, message_excerpt, github_issue_url, created_at")
    .order("created_at", { ascending: false });
  if (error) console.error("Failed to fetch remote ticket history:", redactSecrets(errorText(error)));
  return ((data as SupportTicketRow[] | null) ?? []).map(ticketFromRow);
}
