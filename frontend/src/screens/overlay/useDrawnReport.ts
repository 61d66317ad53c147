// An overlay's window is seen only once its page has drawn what it shows now
// (it is kept hidden between uses and would otherwise show its last picture,
// or none). When the window asks, the page lets the updates already sent to
// it render (one frame), waits until `ready` holds (the captured picture it
// shows is decoded), and reports after two more frames, the picture being on
// the page by then.
import { useEffect, useRef } from "react";
import { onDrawRequest } from "../../shell";

export const FRAME_LIMIT_MS = 150;

export function useDrawnReport(ready: boolean): void {
  const readyRef = useRef(ready);
  readyRef.current = ready;
  // The request rendered once and waiting for `ready`.
  const waiting = useRef<(() => void) | null>(null);
  const pending = useRef<Array<() => void>>([]);

  // The next frame, or FRAME_LIMIT_MS, whichever comes first: a window the
  // page cannot tell is on the screen may get no frames until it is seen.
  const nextFrame = (then: () => void) => {
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      then();
    };
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, FRAME_LIMIT_MS);
    pending.current.push(() => {
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    });
  };
  const afterTwoFrames = (done: () => void) => nextFrame(() => nextFrame(done));

  useEffect(() => {
    const unlisten = onDrawRequest((done) => {
      waiting.current = null;
      nextFrame(() => {
        if (readyRef.current) afterTwoFrames(done);
        else waiting.current = done;
      });
    });
    return () => {
      unlisten();
      waiting.current = null;
      pending.current.splice(0).forEach((cancel) => cancel());
    };
  }, []);

  useEffect(() => {
    if (!ready || !waiting.current) return;
    const done = waiting.current;
    waiting.current = null;
    afterTwoFrames(done);
  }, [ready]);
}
