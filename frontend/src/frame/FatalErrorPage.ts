// The last-resort page for uncaught errors that no error boundary catches
// (event handlers, timers, scripts): built from plain elements, outside the
// component library, replacing the whole content of the window. The error
// message is set as text, never as markup.

function el<K extends keyof HTMLElementTagNameMap>(tag: K, style: Partial<CSSStyleDeclaration>, text?: string) {
  const node = document.createElement(tag);
  Object.assign(node.style, style);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function showFatalErrorPage(message: string): void {
  const root = document.getElementById("root");
  if (!root) return;
  root.replaceChildren();
  const page = el("div", {
    position: "fixed",
    inset: "0",
    background: "#020617",
    color: "#e2e8f0",
    fontFamily: "system-ui, -apple-system, Segoe UI, sans-serif",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    padding: "24px",
  });
  const card = el("div", {
    width: "100%",
    maxWidth: "600px",
    background: "#0f172a",
    border: "1px solid #1e293b",
    borderRadius: "16px",
    boxShadow: "0 25px 50px -12px rgba(0, 0, 0, 0.6)",
    overflow: "hidden",
    animation: "zoomIn 0.3s ease-out",
  });
  const header = el("div", {
    display: "flex",
    alignItems: "center",
    gap: "12px",
    padding: "16px 20px",
    background: "rgba(244, 63, 94, 0.1)",
    borderBottom: "1px solid rgba(244, 63, 94, 0.2)",
  });
  const icon = el("div", {
    width: "36px",
    height: "36px",
    borderRadius: "9999px",
    background: "rgba(244, 63, 94, 0.2)",
    color: "#fb7185",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    fontSize: "18px",
  }, "⚠");
  const titles = el("div", {});
  titles.append(
    el("div", { fontSize: "18px", fontWeight: "900", textTransform: "uppercase", color: "#ffffff" }, "Kalm Connection Lost"),
    el("div", { fontSize: "11px", fontWeight: "700", textTransform: "uppercase", color: "#94a3b8" }, "A fatal error occurred in the core"),
  );
  header.append(icon, titles);
  const body = el("div", { padding: "20px" });
  const box = el("div", {
    fontFamily: "ui-monospace, SFMono-Regular, Menlo, monospace",
    fontSize: "13px",
    wordBreak: "break-all",
    background: "#020617",
    borderRadius: "8px",
    padding: "12px",
    color: "#fda4af",
  }, message);
  box.setAttribute("data-testid", "fatal-message");
  const actions = el("div", { display: "flex", justifyContent: "flex-end", marginTop: "16px" });
  const restart = el("button", {
    background: "#4f46e5",
    color: "#ffffff",
    border: "none",
    borderRadius: "8px",
    padding: "8px 16px",
    fontWeight: "700",
    cursor: "pointer",
  }, "Restart Kalm");
  restart.addEventListener("click", () => window.location.reload());
  actions.append(restart);
  body.append(box, actions);
  card.append(header, body);
  page.append(card);
  root.append(page);
}

let installed = false;

/** The window's global error handler; the browser's own reporting goes on. */
export function installFatalErrorHandler(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event: ErrorEvent) => {
    const message = event.message || (event.error instanceof Error ? event.error.message : String(event.error ?? ""));
    console.error("GLOBAL ERROR:", message, event.error);
    showFatalErrorPage(message);
  });
}
