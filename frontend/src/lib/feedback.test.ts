import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { installFakeBackend, resetStore, type FakeBackend } from "../test/helpers";
import { useAppStore, type AppState } from "../store/appStore";
import { createBackendClient, setBackendClient } from "./backend";
import { makeTicketEntry, mergeTickets, submitFeedback, ticketFromRow } from "./feedback";
import { formatLogArgs, recordLog, reloadLogBuffer } from "./logBuffer";

let shell: ShellDouble;
let backend: FakeBackend;
beforeEach(() => {
  resetStore();
  localStorage.clear();
  reloadLogBuffer();
  shell = installShellDouble({
    label: "settings",
    commands: { "plugin:app|version": "0.8.9", read_recent_logs: "", add_ticket_history_entry: null },
  });
  backend = installFakeBackend();
});
afterEach(() => shell.uninstall());

describe("submitFeedback", () => {
  it("sends the message without logs and keeps a ticket", async () => {
    backend.functionReply = { data: { ticketId: "T-1", url: "https://issues/1" }, error: null };
    useAppStore.setState({ user: { id: "u", email: "ada@example.org" } as AppState["user"] });
    const result = await submitFeedback({ type: "Bug", message: "m".repeat(300), attachLogs: false });
    expect(result).toEqual({ success: true, url: "https://issues/1" });
    const [{ name, body }] = backend.functionCalls;
    expect(name).toBe("submit-feedback");
    expect(Object.keys(body as object)).toEqual(["type", "message", "os", "appVersion", "userEmail"]);
    expect(body).toMatchObject({ type: "Bug", appVersion: "0.8.9", userEmail: "ada@example.org" });
    const [{ entry }] = shell.callsOf("add_ticket_history_entry") as Array<{ entry: Record<string, unknown> }>;
    expect(entry).toMatchObject({ id: "T-1", type: "Bug", githubIssueUrl: "https://issues/1" });
    expect(entry.messageExcerpt).toHaveLength(200);
  });

  it("attaches the support logs when asked", async () => {
    backend.functionReply = { data: { url: "u" }, error: null };
    await submitFeedback({ type: "Idea", message: "x", attachLogs: true });
    const body = backend.functionCalls[0].body as Record<string, unknown>;
    expect(body.userEmail).toBe("");
    expect(body.logs).toBe("=== Native app logs ===\n(none)\n=== Frontend logs ===\n(none)");
    const [{ entry }] = shell.callsOf("add_ticket_history_entry") as Array<{ entry: { id: string } }>;
    expect(entry.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("reports the function's own error text, classified", async () => {
    const reply = new Response(JSON.stringify({ error: "Message too short" }), { status: 400 });
    backend.functionReply = { data: null, error: Object.assign(new Error("Edge Function returned a non-2xx status code"), { context: reply }) };
    expect(await submitFeedback({ type: "Bug", message: "x", attachLogs: false })).toEqual({ success: false, error: "Message too short" });
    expect(shell.callsOf("add_ticket_history_entry")).toEqual([]);

    backend.functionReply = { data: null, error: new Error("Failed to send a request to the Edge Function") };
    // A harmless unrecognised text is shown as it is.
    expect(await submitFeedback({ type: "Bug", message: "x", attachLogs: false })).toEqual({
      success: false,
      error: "Failed to send a request to the Edge Function",
    });
    backend.functionReply = { data: { error: "quota reached, 429" }, error: null };
    expect(await submitFeedback({ type: "Bug", message: "x", attachLogs: false })).toMatchObject({ success: false, error: "Rate limit reached. Please try again in a moment." });
  });

  it("still succeeds when the ticket record cannot be kept", async () => {
    shell.fail("add_ticket_history_entry", "disk");
    backend.functionReply = { data: { url: "u" }, error: null };
    expect(await submitFeedback({ type: "Question", message: "q", attachLogs: false })).toEqual({ success: true, url: "u" });
  });
});

describe("a support message with logs", () => {
  const apiKey = "sk-proj-Secret4ApiKey9Zq7Xw3Vv8Uu2Tt6Ss1Rr5";
  const sessionToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzZWNyZXQtdXNlciJ9.Zm9vYmFyU2VjcmV0U2lnbmF0dXJlMTIz";
  const groqKey = "gsk_Secret3GroqKey8Value1Aa2Bb3Cc4Dd5Ee6Ff7";

  it("sends no known secret to the hosted function", async () => {
    // The hosted function on a loopback port, keeping each body it gets.
    const bodies: string[] = [];
    const server = createServer((request, response) => {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        bodies.push(body);
        response.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
        response.end(JSON.stringify({ ticketId: "T-9", url: "https://issues/9" }));
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const { port } = server.address() as AddressInfo;
      setBackendClient(createBackendClient({ url: `http://127.0.0.1:${port}`, key: "anon" }));
      // Native lines and page errors that quote the secrets the way failing requests do.
      shell.handle(
        "read_recent_logs",
        [
          `[2026-05-05 10:00:00.000] [ERROR] OpenAI API error (401): Incorrect API key provided: ${apiKey}`,
          `[2026-05-05 10:00:01.000] [WARN] proxy refused Authorization: Bearer ${sessionToken}`,
          `[2026-05-05 10:00:02.000] [INFO] request https://api.groq.invalid/v1/models?api_key=${groqKey}`,
        ].join("\n"),
      );
      recordLog("error", formatLogArgs(["Translation failed:", new Error(`401 api_key=${groqKey}`)]));
      recordLog("warn", formatLogArgs([{ session: { access_token: sessionToken } }]));
      recordLog("unhandledrejection", formatLogArgs([`Incorrect API key provided: ${apiKey}`]));

      const result = await submitFeedback({ type: "Bug", message: "It broke.", attachLogs: true });
      expect(result).toEqual({ success: true, url: "https://issues/9" });
      expect(bodies).toHaveLength(1);
      const sent = JSON.parse(bodies[0]) as Record<string, string>;
      expect(sent.logs).toContain("OpenAI API error (401)");
      expect(sent.logs).toContain("Translation failed:");
      for (const secret of [apiKey, sessionToken, groqKey]) expect(bodies[0]).not.toContain(secret);
    } finally {
      setBackendClient(null);
      await new Promise((resolve) => server.close(resolve));
    }
  });
});

describe("tickets", () => {
  it("merges local and remote records, remote first, newest first", () => {
    const local = [
      { id: "a", createdAt: "2026-01-02T00:00:00.000Z", type: "Bug", messageExcerpt: "local a" },
      { id: "b", createdAt: "2026-01-01T00:00:00.000Z", type: "Idea", messageExcerpt: "local b" },
    ];
    const remote = [
      ticketFromRow({ id: "b", type: "Idea", message_excerpt: "remote b", github_issue_url: "https://i/b", created_at: "2026-01-03T00:00:00.000Z" }),
    ];
    expect(mergeTickets(local, remote).map((t) => [t.id, t.messageExcerpt, t.githubIssueUrl])).toEqual([
      ["b", "remote b", "https://i/b"],
      ["a", "local a", undefined],
    ]);
  });

  it("makes entries from replies", () => {
    const now = new Date("2026-05-05T10:00:00.000Z");
    expect(makeTicketEntry({ type: "Crash", message: "boom", attachLogs: false }, { ticketId: "T" }, now)).toEqual({
      id: "T",
      createdAt: "2026-05-05T10:00:00.000Z",
      type: "Crash",
      messageExcerpt: "boom",
    });
  });
});
