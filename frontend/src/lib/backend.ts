// The hosted backend's client of this page (one per page), with its session
// persisted in the page's local storage, which every window shares; and the
// session token that AI commands carry.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { BACKEND_ANON_KEY, BACKEND_URL } from "./config";

export function createBackendClient(options: { url?: string; key?: string; fetch?: typeof fetch } = {}): SupabaseClient {
  // The client refuses an empty URL; a page built without backend settings
  // still starts and simply cannot reach a backend.
  const url = options.url ?? (BACKEND_URL || "https://backend.invalid");
  const key = options.key ?? (BACKEND_ANON_KEY || "anonymous");
  return createClient(url, key, {
    auth: {
      flowType: "pkce",
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: true,
    },
    global: options.fetch ? { fetch: options.fetch } : {},
  });
}

let client: SupabaseClient | null = null;

/** The page's client, built on first use. */
export function backendClient(): SupabaseClient {
  if (!client) client = createBackendClient();
  return client;
}

/** Replaces the page's client (tests). */
export function setBackendClient(next: SupabaseClient | null): void {
  client = next;
}

/** The current access token, or "guest" without a session. */
export async function getSessionToken(): Promise<string> {
  try {
    const { data } = await backendClient().auth.getSession();
    return data.session?.access_token || "guest";
  } catch {
    return "guest";
  }
}
