import { createBackendClient, getSessionToken, setBackendClient } from "../lib/backend";
import { emit } from "../shell";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { flush, installFakeBackend, resetStore } from "../test/helpers";
import { useAppStore, type AppState } from "./appStore";
import { SIGN_IN_PENDING_KEY } from "./auth";

const store = () => useAppStore.getState();
const BASE = "http://backend.test";

const b64url = (value: object) => btoa(JSON.stringify(value)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
/** A token the client accepts as unexpired (it does not check signatures). */
const jwt = (sub: string) =>
  `${b64url({ alg: "HS256", typ: "JWT" })}.${b64url({ sub, exp: Math.floor(Date.now() / 1000) + 3600, role: "authenticated" })}.c2ln`;

const USER = { id: "user-1", aud: "authenticated", email: "ada@example.org", user_metadata: { full_name: "Ada", avatar_url: "https://img/ada.png" } };

interface Request {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
  authorization: string | null;
}

/** The hosted backend's auth endpoints, as far as sign-in uses them. */
function fakeBackendServer() {
  const requests: Request[] = [];
  let userStatus = 200;
  const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
    const headers = new Headers(init?.headers);
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : null;
    requests.push({ method: init?.method ?? "GET", path: url.pathname + url.search, body, authorization: headers.get("Authorization") });
    const json = (status: number, value: unknown) =>
      new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
    if (url.pathname === "/auth/v1/user") {
      return userStatus === 200 ? json(200, USER) : json(userStatus, { code: userStatus, msg: "invalid JWT: token is unverifiable" });
    }
    if (url.pathname === "/auth/v1/token" && url.searchParams.get("grant_type") === "pkce") {
      if (!body?.code_verifier) return json(400, { code: 400, msg: "code verifier missing" });
      return json(200, { access_token: jwt("user-1"), refresh_token: "refresh-from-code", expires_in: 3600, token_type: "bearer", user: USER });
    }
    if (url.pathname === "/auth/v1/logout") return new Response(null, { status: 204 });
    return json(404, { msg: "not found" });
  };
  return {
    requests,
    fetch: fetchImpl as typeof fetch,
    failUser(status: number) {
      userStatus = status;
    },
  };
}

let shell: ShellDouble;

beforeEach(() => {
  resetStore();
  localStorage.clear();
  shell = installShellDouble({ label: "main", commands: { "plugin:opener|open_url": null, save_cached_user: null, clear_cached_user: null } });
});

afterEach(() => {
  shell.uninstall();
  setBackendClient(null);
});

describe("sign-in through the browser and the callback link", () => {
  let server: ReturnType<typeof fakeBackendServer>;
  beforeEach(() => {
    server = fakeBackendServer();
    setBackendClient(createBackendClient({ url: BASE, key: "anon-key", fetch: server.fetch }));
  });

  it("opens the provider's page, then completes with the PKCE code", async () => {
    await store().signInWithGoogle();
    const [{ url }] = shell.callsOf("plugin:opener|open_url") as Array<{ url: string }>;
    const opened = new URL(url);
    expect(opened.origin + opened.pathname).toBe(`${BASE}/auth/v1/authorize`);
    expect(opened.searchParams.get("provider")).toBe("google");
    expect(opened.searchParams.get("redirect_to")).toMatch(/\/en\/auth\/success$/);
    expect(opened.searchParams.get("code_challenge")).toBeTruthy();

    await store().processDeepLink("pelu://auth-callback?code=code-123");
    const exchange = server.requests.find((r) => r.path.startsWith("/auth/v1/token"));
    expect(exchange?.body).toMatchObject({ auth_code: "code-123" });
    expect(String(exchange?.body?.code_verifier)).not.toBe("");
    expect(shell.sent.filter((e) => e.event === "kalm-auth-sync")).toEqual([
      { event: "kalm-auth-sync", payload: { access_token: expect.any(String), refresh_token: "refresh-from-code" } },
    ]);
    expect(await getSessionToken()).toBe((shell.sent[0].payload as { access_token: string }).access_token);
  });

  it("takes the tokens from the fragment, not the query before it", async () => {
    localStorage.setItem(SIGN_IN_PENDING_KEY, String(Date.now()));
    const access = jwt("user-1");
    await store().processDeepLink(`pelu://auth-callback?access_token=wrong&refresh_token=wrong#access_token=${access}&refresh_token=r-1`);
    const userCall = server.requests.find((r) => r.path === "/auth/v1/user");
    expect(userCall?.authorization).toBe(`Bearer ${access}`);
    expect(shell.sent).toEqual([{ event: "kalm-auth-sync", payload: { access_token: access, refresh_token: "r-1" } }]);
    expect(store().toasts).toEqual([]);
  });

  it("drops a callback that no sign-in of this app asked for", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await store().processDeepLink(`pelu://auth-callback#access_token=${jwt("intruder")}&refresh_token=r`);
    await store().processDeepLink("pelu://auth-callback?code=stolen");
    expect(server.requests).toEqual([]);
    expect(shell.sent).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(2);
    expect(await getSessionToken()).toBe("guest");
  });

  it("ignores links that carry no sign-in", async () => {
    localStorage.setItem(SIGN_IN_PENDING_KEY, String(Date.now()));
    for (const url of ["", "pelu://open?code=1", "pelu://auth-callback", "pelu://auth-callback?", "pelu://auth-callback#state=x"]) {
      await store().processDeepLink(url);
    }
    expect(server.requests).toEqual([]);
    expect(shell.sent).toEqual([]);
    expect(store().toasts).toEqual([]);
  });

  it("shows the classified error when the session is refused", async () => {
    localStorage.setItem(SIGN_IN_PENDING_KEY, String(Date.now()));
    server.failUser(401);
    await store().processDeepLink(`pelu://auth-callback#access_token=${jwt("user-1")}&refresh_token=r`);
    expect(shell.sent).toEqual([]);
    expect(store().toasts.map((t) => [t.message, t.type])).toEqual([["Session expired. Please sign in again.", "error"]]);
  });

  it("a started sign-in expires", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    localStorage.setItem(SIGN_IN_PENDING_KEY, String(Date.now() - 16 * 60 * 1000));
    await store().processDeepLink(`pelu://auth-callback#access_token=${jwt("user-1")}&refresh_token=r`);
    expect(server.requests).toEqual([]);
  });
});

describe("session listener and hand-over", () => {
  it("adopts a new user once, caches it, and welcomes it in the main window", async () => {
    const fake = installFakeBackend();
    shell.handle("get_hardware_id", "hw");
    await store().initSettings();
    const session = { access_token: "a", refresh_token: "r", user: USER };
    fake.authListeners.forEach((l) => l("SIGNED_IN", session));
    fake.authListeners.forEach((l) => l("SIGNED_IN", session));
    fake.authListeners.forEach((l) => l("TOKEN_REFRESHED", session));
    expect(store()).toMatchObject({ userName: "Ada", userAvatar: "https://img/ada.png" });
    expect(store().user?.id).toBe("user-1");
    expect(store().toasts.map((t) => t.message)).toEqual(["Kalm Identity Verified"]);
    await flush();
    expect(shell.callsOf("save_cached_user")).toEqual([{ name: "Ada", avatar: "https://img/ada.png", email: "ada@example.org" }]);
  });

  it("does not welcome in other windows", async () => {
    shell.uninstall();
    shell = installShellDouble({ label: "settings", commands: { get_hardware_id: "hw", save_cached_user: null } });
    const fake = installFakeBackend();
    await store().initSettings();
    fake.authListeners.forEach((l) => l("SIGNED_IN", { access_token: "a", refresh_token: "r", user: USER }));
    expect(store().user?.id).toBe("user-1");
    expect(store().toasts).toEqual([]);
  });

  it("kalm-auth-sync sets the session unless the client already holds it", async () => {
    const fake = installFakeBackend();
    const setSession = vi.spyOn(fake.client.auth, "setSession");
    shell.handle("get_hardware_id", "hw");
    await store().initSettings();
    shell.emit("kalm-auth-sync", { access_token: "t1", refresh_token: "r1", emittedBy: "main" });
    await flush();
    shell.emit("kalm-auth-sync", { access_token: "t1", refresh_token: "r1", emittedBy: "main" });
    await flush();
    expect(setSession).toHaveBeenCalledTimes(1);
    expect(setSession).toHaveBeenCalledWith({ access_token: "t1", refresh_token: "r1" });
  });

  it("kalm-auth-sync is adopted only from the main window, as the shell names it", async () => {
    const fake = installFakeBackend();
    const setSession = vi.spyOn(fake.client.auth, "setSession");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    shell.handle("get_hardware_id", "hw");
    await store().initSettings();
    shell.emit("kalm-auth-sync", { access_token: "x1", refresh_token: "r1", emittedBy: "history" });
    shell.emit("kalm-auth-sync", { access_token: "x2", refresh_token: "r2" });
    await flush();
    expect(setSession).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(2);
    // The main page's own announcement is adopted.
    await emit("kalm-auth-sync", { access_token: "x3", refresh_token: "r3" });
    await flush();
    expect(setSession).toHaveBeenCalledWith({ access_token: "x3", refresh_token: "r3" });
  });

  it("a page of another window cannot pass its hand-over off as the main window's", async () => {
    shell.uninstall();
    shell = installShellDouble({ label: "history", commands: { get_hardware_id: "hw", save_cached_user: null } });
    const fake = installFakeBackend();
    const setSession = vi.spyOn(fake.client.auth, "setSession");
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await store().initSettings();
    await emit("kalm-auth-sync", { access_token: "x4", refresh_token: "r4", emittedBy: "main" });
    await flush();
    expect(setSession).not.toHaveBeenCalled();
  });
});

describe("sign-out and sync", () => {
  it("clears the user even when the network sign-out fails", async () => {
    const fake = installFakeBackend();
    fake.signOutError = new Error("fetch failed for https://backend.test/auth/v1/logout");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    useAppStore.setState({ user: { id: "u" } as AppState["user"], userName: "Ada", userAvatar: "x" });
    await store().signOut();
    expect(store()).toMatchObject({ user: null, userName: null, userAvatar: null });
    expect(shell.callsOf("clear_cached_user")).toHaveLength(1);
    expect(store().toasts.map((t) => [t.message, t.type])).toEqual([["Signed out successfully", "info"]]);
    expect(warn).toHaveBeenCalledWith("Network signout failed, clearing local state anyway:", "fetch failed for [url]");
  });

  it("says when clearing the cached user fails", async () => {
    installFakeBackend();
    shell.fail("clear_cached_user", "store locked");
    await store().signOut();
    expect(store().toasts.map((t) => t.message)).toEqual(["Sign out failed: store locked"]);
  });

  it("never tells the user about a failed sync", async () => {
    const fake = installFakeBackend();
    vi.spyOn(fake.client.functions, "invoke").mockRejectedValue(new Error("Bearer abc failed"));
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useAppStore.setState({ user: { id: "u" } as AppState["user"] });
    await store().syncSettingsToCloud({ target_lang: "x" });
    expect(store().toasts).toEqual([]);
    expect(error).toHaveBeenCalledWith("Cloud Sync Error:", "Bearer [redacted] failed");
  });

  it("the session token is guest without a session", async () => {
    const fake = installFakeBackend();
    expect(await getSessionToken()).toBe("guest");
    fake.session = { access_token: "tok", refresh_token: "r", user: { id: "u" } };
    expect(await getSessionToken()).toBe("tok");
    vi.spyOn(fake.client.auth, "getSession").mockRejectedValue(new Error("broken"));
    expect(await getSessionToken()).toBe("guest");
  });

  it("sign-in errors show one toast", async () => {
    const fake = installFakeBackend();
    (fake.client.auth as unknown as Record<string, unknown>).signInWithOAuth = async () => ({ data: { url: null }, error: null });
    await store().signInWithGoogle();
    expect(store().toasts.map((t) => t.message)).toEqual(["Failed to generate login URL (No URL returned)"]);
    expect(localStorage.getItem(SIGN_IN_PENDING_KEY)).toBeNull();
  });
});
