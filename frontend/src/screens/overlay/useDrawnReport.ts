// An overlay's window is seen only once its page has drawn what it shows now
// (it is kept hidden between uses and would otherwise show its last picture,
// or none). When the window asks, the page lets the updates already sent to
// it render (one frame) and waits until `ready` holds (the captured picture it
// shows is decoded). Then it takes the size the next frame is laid out at and
// reports once that frame is painted, with that size: the window is shown
// only when it is the size it shows. A size that changed meanwhile is laid
// out and painted again before the report.
import { useEffect, useRef } from "react";
import { onDrawRequest, type DrawnSize } from "../../shell";

export function useDrawnReport(ready: boolean): void {
  const readyRef = useRef(ready);
  readyRef.current = ready;
  // The request rendered once and waiting for `ready`.
  const waiting = useRef<((size: DrawnSize) => void) | null>(null);
  const frames = useRef(new Set<number>());

  // The shell gives a page it cannot tell is on the screen frames all the same.
  const nextFrame = (then: () => void) => {
    const frame = requestAnimationFrame(() => {
      frames.current.delete(frame);
      then();
    });
    frames.current.add(frame);
  };
  const report = (done: (size: DrawnSize) => void) =>
    nextFrame(() => {
      const size = { width: window.innerWidth, height: window.innerHeight };
      nextFrame(() => {
        if (window.innerWidth === size.width && window.innerHeight === size.height) done(size);
        else report(done);
      });
    });

  useEffect(() => {
    const unlisten = onDrawRequest((done) => {
      waiting.current = null;
      nextFrame(() => {
        if (readyRef.current) report(done);
        else waiting.current = done;
      });
    });
    return () => {
      unlisten();
      waiting.current = null;
      frames.current.forEach((frame) => cancelAnimationFrame(frame));
      frames.current.clear();
    };
  }, []);

  useEffect(() => {
    if (!ready || !waiting.current) return;
    const done = waiting.current;
    waiting.current = null;
    report(done);
  }, [ready]);
}
