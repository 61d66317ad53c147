// Sign-in and cloud settings sync, the store's account actions: the browser
// sign-in (PKCE) that comes back through a "pelu://…auth-callback" link, the
// hand-over of a session to the other windows ("kalm-auth-sync"), the
// session-change listener, sign-out, and the one-way copy of changed settings
// to the account.
//
// A callback link is accepted only while a sign-in started by this app is
// pending (a marker in the local storage that every window shares, set when
// the browser is opened); any other link is dropped with a log line, so that
// no other program can sign the app into a foreign account.
import type { Session, User } from "@supabase/supabase-js";
import { emit, emitterOf, getCurrentWindow, hasShell, invoke, openUrl } from "../shell";
import { backendClient } from "../lib/backend";
import { WEBSITE_URL } from "../lib/config";
import { classifyError, errorText, redactSecrets } from "../lib/errors";
import type { AppState, StoreGet, StoreSet } from "./appStore";

export const SIGN_IN_PENDING_KEY = "pelu_sign_in_pending";
/** How long a started sign-in waits for its callback. */
export const SIGN_IN_PENDING_MS = 15 * 60 * 1000;

function markSignInPending(): void {
  try {
    localStorage.setItem(SIGN_IN_PENDING_KEY, String(Date.now()));
  } catch {
    // Without storage no callback will be accepted; the user sees no session.
  }
}

function signInPending(): boolean {
  try {
    const started = Number(localStorage.getItem(SIGN_IN_PENDING_KEY));
    return Number.isFinite(started) && started > 0 && Date.now() - started <= SIGN_IN_PENDING_MS;
  } catch {
    return false;
  }
}

function clearSignInPending(): void {
  try {
    localStorage.removeItem(SIGN_IN_PENDING_KEY);
  } catch {
    // Nothing to clear.
  }
}

/** The label of this page's window ("main" outside the shell). */
export function currentLabel(): string {
  try {
    return hasShell() ? getCurrentWindow().label : "main";
  } catch {
    return "main";
  }
}

const metaText = (user: User | null, key: string): string => {
  const value = user?.user_metadata?.[key];
  return typeof value === "string" ? value : "";
};

/** Name and avatar: the session user's, else the cached user's, else null. */
export function displayNames(user: User | null, cached: { name?: string; avatar?: string } | null) {
  return {
    userName: metaText(user, "full_name") || cached?.name || null,
    userAvatar: metaText(user, "avatar_url") || cached?.avatar || null,
  };
}

export function subscribeSessionListener(get: StoreGet, set: StoreSet): void {
  backendClient().auth.onAuthStateChange((event, session) => {
    const user = session?.user ?? null;
    if (!user) return;
    const before = get().user;
    if (!before || before.id !== user.id) {
      set({
        user,
        userName: metaText(user, "full_name") || null,
        userAvatar: metaText(user, "avatar_url") || null,
      });
      invokeSaveCachedUser(user);
    }
    if (event === "SIGNED_IN" && currentLabel() === "main" && !before) {
      get().addToast("Kalm Identity Verified", "success");
    }
  });
}

function invokeSaveCachedUser(user: User): void {
  invoke("save_cached_user", {
    name: metaText(user, "full_name"),
    avatar: metaText(user, "avatar_url"),
    email: user.email ?? "",
  }).catch((error) => console.error("Could not cache the user:", redactSecrets(errorText(error))));
}

/** The one window that completes sign-ins (it alone receives the callback link). */
export const SIGN_IN_WINDOW = "main";

/**
 * "kalm-auth-sync": adopts the session the main window completed. The shell
 * names the emitting window; a session announced by any other window (or by
 * no window) is ignored.
 */
export async function adoptSession(payload: unknown): Promise<void> {
  const p = (payload ?? {}) as { access_token?: unknown; refresh_token?: unknown };
  if (emitterOf(payload) !== SIGN_IN_WINDOW) {
    console.warn("Ignored a session hand-over that the main window did not send.");
    return;
  }
  if (typeof p.access_token !== "string" || typeof p.refresh_token !== "string") return;
  try {
    const client = backendClient();
    const { data } = await client.auth.getSession();
    if (data.session?.access_token === p.access_token) return;
    const { error } = await client.auth.setSession({ access_token: p.access_token, refresh_token: p.refresh_token });
    if (error) console.error("Could not adopt the session:", redactSecrets(errorText(error)));
  } catch (error) {
    console.error("Could not adopt the session:", redactSecrets(errorText(error)));
  }
}

async function announceSession(session: Session | null): Promise<void> {
  if (!session) return;
  await emit("kalm-auth-sync", { access_token: session.access_token, refresh_token: session.refresh_token });
}

export async function processDeepLink(url: string, get: StoreGet): Promise<void> {
  const toastError = (error: unknown) => get().addToast(classifyError(error).message, "error");
  try {
    if (!url || !url.includes("auth-callback")) return;
    const hash = url.indexOf("#");
    const query = url.indexOf("?");
    const part = hash >= 0 ? url.slice(hash + 1) : query >= 0 ? url.slice(query + 1) : "";
    if (!part) return;
    const params = new URLSearchParams(part);
    const accessToken = params.get("access_token");
    const refreshToken = params.get("refresh_token");
    const code = params.get("code");
    const carriesSignIn = (accessToken && refreshToken) || code;
    if (!carriesSignIn) return;
    if (!signInPending()) {
      console.warn("Ignored a sign-in callback link: no sign-in was started from this app.");
      return;
    }
    clearSignInPending();
    const client = backendClient();
    if (accessToken && refreshToken) {
      const { data, error } = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
      if (error) return toastError(error);
      await announceSession(data.session ?? ({ access_token: accessToken, refresh_token: refreshToken } as Session));
      return;
    }
    if (code) {
      const { data, error } = await client.auth.exchangeCodeForSession(code);
      if (error) return toastError(error);
      await announceSession(data.session);
    }
  } catch (error) {
    toastError(error);
  }
}

/** Opens the provider's sign-in page; false (after an error toast) when the attempt failed. */
export async function signInWithGoogle(get: StoreGet): Promise<boolean> {
  try {
    const { data, error } = await backendClient().auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: `${WEBSITE_URL}/en/auth/success`, skipBrowserRedirect: true },
    });
    if (error) {
      get().addToast(classifyError(error).message, "error");
      return false;
    }
    if (!data?.url) {
      get().addToast("Failed to generate login URL (No URL returned)", "error");
      return false;
    }
    markSignInPending();
    await openUrl(data.url);
    return true;
  } catch (error) {
    get().addToast(classifyError(error).message, "error");
    return false;
  }
}

export async function signOut(get: StoreGet, set: StoreSet): Promise<void> {
  try {
    await backendClient().auth.signOut();
  } catch (error) {
    console.warn("Network signout failed, clearing local state anyway:", redactSecrets(errorText(error)));
  }
  try {
    set({ user: null, userName: null, userAvatar: null } as Partial<AppState>);
    await invoke("clear_cached_user");
    get().addToast("Signed out successfully", "info");
  } catch (error) {
    get().addToast("Sign out failed: " + (errorText(error) || "Unknown"), "error");
  }
}

export async function syncSettingsToCloud(settings: Record<string, unknown>, get: StoreGet): Promise<void> {
  const s = get();
  if (!s.user) return;
  try {
    await backendClient().functions.invoke("sync-user-data", {
      body: { action: "save_settings", settings, hardware_id: s.hardwareId },
    });
  } catch (error) {
    console.error("Cloud Sync Error:", redactSecrets(errorText(error)));
  }
}
