// A text field (or slider) over a store value that is saved on every change.
// The store changes only after its save has finished, so a field that showed
// the store's value would lose what is typed while a save is in flight. This
// hook keeps the shown value locally, writes every change through the given
// save one save at a time (while one runs, only the newest value waits; the
// saves reach the native side in the order typed) and follows the store's
// value again once nothing is in flight. A change of `scope` (another
// provider's key) shows that scope's stored value at once.
import { useCallback, useEffect, useRef, useState } from "react";

interface Queue {
  running: boolean;
  next: (() => Promise<unknown>) | null;
  scope: string;
  idle: Array<() => void>;
}

export interface WriteThrough<T> {
  value: T;
  change(value: T): void;
  /** Resolves once every change made so far has been saved (or has failed). */
  settled(): Promise<void>;
}

export function useWriteThrough<T>(stored: T, save: (value: T) => Promise<unknown>, scope = ""): WriteThrough<T> {
  const [value, setValue] = useState<T>(stored);
  const [idleTick, setIdleTick] = useState(0);
  const queue = useRef<Queue>({ running: false, next: null, scope: "", idle: [] });
  const saveRef = useRef(save);
  saveRef.current = save;

  const busyHere = () => (queue.current.running || queue.current.next !== null) && queue.current.scope === scope;

  useEffect(() => {
    if (!busyHere()) setValue(stored);
    // busyHere reads the queue, which is a ref; idleTick re-runs this when it drains.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stored, scope, idleTick]);

  const drain = useCallback(async () => {
    const q = queue.current;
    q.running = true;
    while (q.next) {
      const job = q.next;
      q.next = null;
      try {
        await job();
      } catch {
        // The store action reports its own failure.
      }
    }
    q.running = false;
    q.idle.splice(0).forEach((done) => done());
    setIdleTick((t) => t + 1);
  }, []);

  const change = useCallback(
    (next: T) => {
      setValue(next);
      const q = queue.current;
      const run = saveRef.current;
      q.scope = scope;
      q.next = () => run(next);
      if (!q.running) void drain();
    },
    [scope, drain],
  );

  const settled = useCallback(() => {
    const q = queue.current;
    if (!q.running && !q.next) return Promise.resolve();
    return new Promise<void>((done) => q.idle.push(done));
  }, []);

  return { value, change, settled };
}
