// Helpers of the front-end tests: a fresh store per test and a stand-in for
// the hosted backend's client where a test does not need the real one.
import type { SupabaseClient } from "@supabase/supabase-js";
import { act, fireEvent } from "@testing-library/react";
import type { ShellDouble } from "../shell/double";
import { setBackendClient } from "../lib/backend";
import { resetStoreSubscriptions, useAppStore } from "../store/appStore";
import { previewOf, type HistoryEntry } from "../lib/historyEntry";

export function resetStore(): void {
  useAppStore.setState(useAppStore.getInitialState(), true);
  resetStoreSubscriptions();
}

export interface FakeBackend {
  client: SupabaseClient;
  session: { access_token: string; refresh_token: string; user: { id: string; email?: string; user_metadata?: Record<string, unknown> } } | null;
  functionCalls: Array<{ name: string; body: unknown }>;
  functionReply: { data: unknown; error: unknown };
  authListeners: Array<(event: string, session: unknown) => void>;
  signOutError: unknown;
}

/** A minimal client: sessions, functions and the auth-change listener. */
export function installFakeBackend(): FakeBackend {
  const fake: FakeBackend = {
    client: null as unknown as SupabaseClient,
    session: null,
    functionCalls: [],
    functionReply: { data: {}, error: null },
    authListeners: [],
    signOutError: null,
  };
  const client = {
    auth: {
      getSession: async () => ({ data: { session: fake.session }, error: null }),
      setSession: async (tokens: { access_token: string; refresh_token: string }) => {
        fake.session = { ...tokens, user: { id: "u1" } };
        return { data: { session: fake.session }, error: null };
      },
      onAuthStateChange: (cb: (event: string, session: unknown) => void) => {
        fake.authListeners.push(cb);
        return { data: { subscription: { unsubscribe() {} } } };
      },
      signOut: async () => {
        if (fake.signOutError) throw fake.signOutError;
        fake.session = null;
        return { error: null };
      },
    },
    functions: {
      invoke: async (name: string, options: { body: unknown }) => {
        fake.functionCalls.push({ name, body: options.body });
        return fake.functionReply;
      },
    },
  };
  fake.client = client as unknown as SupabaseClient;
  setBackendClient(fake.client);
  return fake;
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

/**
 * Chooses `lang` in the language list that a picker button opens in the
 * flyout: clicks the button and answers the flyout request as the flyout
 * window would. The double must answer the window position queries and
 * show_flyout.
 */
export async function pickLanguage(shell: ShellDouble, button: HTMLElement, lang: string): Promise<void> {
  await act(async () => void fireEvent.click(button));
  await act(() => flush());
  const request = shell.callsOf("show_flyout").at(-1)?.payload as { reqId?: string } | undefined;
  if (!request?.reqId) throw new Error("the picker opened no language list");
  await act(async () => void shell.emit("flyout-select", { reqId: request.reqId, value: lang }));
  await act(() => flush());
}

/**
 * The store's history commands over `entries` (newest first, changed by the
 * adds and removes): previews as the store makes them, one entry whole, and
 * the cache lookup's candidates. Answers the list.
 */
export function historyCommands(shell: ShellDouble, entries: HistoryEntry[] = []): HistoryEntry[] {
  const named = (e: HistoryEntry, key: unknown) => e.id === key || e.created_at === key;
  shell.handle("add_to_local_history", (args: Record<string, unknown>) => {
    entries.unshift(args.entry as HistoryEntry);
    return null;
  });
  shell.handle("remove_from_local_history", (args: Record<string, unknown>) => {
    entries.splice(0, entries.length, ...entries.filter((e) => !named(e, args.entryId)));
    return null;
  });
  shell.handle("get_local_history_previews", () => entries.map(previewOf));
  shell.handle("get_local_history_entry", (args: Record<string, unknown>) => entries.find((e) => named(e, args.entryId)) ?? null);
  shell.handle("find_in_local_history", (args: Record<string, unknown>) =>
    entries.filter((e) => e.target_lang === args.targetLang && (e.tone || "natural") === args.tone).map(previewOf),
  );
  return entries;
}

/** historyCommands over `entries`, with the window's store holding their previews as a loaded history window's. */
export function setHistory(shell: ShellDouble, entries: HistoryEntry[]): HistoryEntry[] {
  const list = historyCommands(shell, [...entries]);
  useAppStore.setState({ history: list.map(previewOf), historyLoaded: true });
  return list;
}
