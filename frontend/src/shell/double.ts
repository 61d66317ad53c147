// The test double of the application shell: installs a stand-in for the
// bridge object (window.__PELU__) that answers commands from a table, records
// every call and every event the page sends, and delivers events to the
// page's listeners. Events a page emits reach its own listeners too, as the
// shell sends them to every window, with the page's label in "emittedBy".
import { EMITTED_BY, type Bridge, type BridgeEvent } from "./index";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface SentEvent {
  event: string;
  payload: unknown;
  target?: string;
}

export interface ShellDouble {
  readonly label: string;
  /** Every command invoked, in order (the event plumbing included). */
  readonly calls: RecordedCall[];
  /** Every event the page emitted. */
  readonly sent: SentEvent[];
  /** Answers `cmd` with `handler(args)` (a value, a promise, or a throw). */
  handle(cmd: string, handler: CommandHandler | unknown): void;
  /** Makes `cmd` fail with `error`. */
  fail(cmd: string, error: unknown): void;
  /** Delivers an event to the page's listeners. */
  emit(event: string, payload?: unknown): void;
  /** How many listeners the page has for `event`. */
  listeners(event: string): number;
  /** Sends the page a draw request, as a window that shows when drawn does; returns its number. */
  requestDrawn(): number;
  /** The draw requests the page reported drawn, in order. */
  readonly drawn: number[];
  /** The sizes their frames were laid out at, as reported, in the same order. */
  readonly drawnSizes: ({ width: number; height: number } | undefined)[];
  /** The calls of one command. */
  callsOf(cmd: string): Record<string, unknown>[];
  uninstall(): void;
}

export interface ShellDoubleOptions {
  label?: string;
  commands?: Record<string, CommandHandler | unknown>;
}

export function installShellDouble(options: ShellDoubleOptions = {}): ShellDouble {
  const label = options.label ?? "main";
  const handlers = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const calls: RecordedCall[] = [];
  const sent: SentEvent[] = [];
  const drawn: number[] = [];
  const drawnSizes: ({ width: number; height: number } | undefined)[] = [];
  let drawRequest = 0;
  let drawHandler: ((request: number) => void) | null = null;

  const deliver = (event: string, payload: unknown) => {
    for (const h of Array.from(listeners.get(event) ?? [])) h({ event, payload });
  };
  const asHandler = (h: CommandHandler | unknown): CommandHandler =>
    typeof h === "function" ? (h as CommandHandler) : () => h;

  handlers.set("plugin:event|listen", () => null);
  handlers.set("plugin:event|unlisten", () => null);
  // As the shell does, an object payload a page emits carries the page's label.
  const stamped = (payload: unknown) =>
    payload && typeof payload === "object" && !Array.isArray(payload) ? { ...payload, [EMITTED_BY]: label } : payload;
  handlers.set("plugin:event|emit", (args) => {
    const event = String(args.event);
    sent.push({ event, payload: args.payload });
    deliver(event, stamped(args.payload));
    return null;
  });
  handlers.set("plugin:event|emit_to", (args) => {
    const event = String(args.event);
    const target = String(args.target);
    sent.push({ event, payload: args.payload, target });
    if (target === label) deliver(event, stamped(args.payload));
    return null;
  });
  for (const [cmd, h] of Object.entries(options.commands ?? {})) handlers.set(cmd, asHandler(h));

  const bridge: Bridge = {
    label,
    invoke(cmd: string, args?: unknown) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = handlers.get(cmd);
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(a));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    onDrawRequest(handler) {
      drawHandler = handler;
      if (drawRequest) handler(drawRequest);
      return () => {
        if (drawHandler === handler) drawHandler = null;
      };
    },
    drawn(request, size) {
      drawn.push(request);
      drawnSizes.push(size);
    },
  };
  Object.defineProperty(window, "__PELU__", { value: bridge, configurable: true, writable: true });

  return {
    label,
    calls,
    sent,
    handle(cmd, handler) {
      handlers.set(cmd, asHandler(handler));
    },
    fail(cmd, error) {
      handlers.set(cmd, () => {
        throw error;
      });
    },
    emit: deliver,
    listeners: (event) => listeners.get(event)?.size ?? 0,
    requestDrawn() {
      drawRequest += 1;
      drawHandler?.(drawRequest);
      return drawRequest;
    },
    drawn,
    drawnSizes,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    uninstall() {
      delete (window as { __PELU__?: Bridge }).__PELU__;
    },
  };
}
