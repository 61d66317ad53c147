// An overlay's window is seen only once its page has drawn what it shows now
// (it is kept hidden between uses and would otherwise show its last picture,
// or none). When the window asks, the page lets the updates already sent to
// it render (one frame), waits until `ready` holds (the captured picture it
// shows is decoded), and reports after two more frames, the picture being on
// the page by then.
import { useEffect, useRef } from "react";
import { onDrawRequest } from "../../shell";

export function useDrawnReport(ready: boolean): void {
  const readyRef = useRef(ready);
  readyRef.current = ready;
  // The request rendered once and waiting for `ready`.
  const waiting = useRef<(() => void) | null>(null);
  const frames = useRef<number[]>([]);

  const afterTwoFrames = (done: () => void) => {
    const first = requestAnimationFrame(() => {
      frames.current.push(requestAnimationFrame(done));
    });
    frames.current.push(first);
  };

  useEffect(() => {
    const unlisten = onDrawRequest((done) => {
      waiting.current = null;
      frames.current.push(
        requestAnimationFrame(() => {
          if (readyRef.current) afterTwoFrames(done);
          else waiting.current = done;
        }),
      );
    });
    return () => {
      unlisten();
      waiting.current = null;
      frames.current.splice(0).forEach((id) => cancelAnimationFrame(id));
    };
  }, []);

  useEffect(() => {
    if (!ready || !waiting.current) return;
    const done = waiting.current;
    waiting.current = null;
    afterTwoFrames(done);
  }, [ready]);
}
