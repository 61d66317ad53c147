// The size of the overlay's window in CSS pixels, kept up to date: an overlay
// window's page may be drawn before the window has its full-screen size (it
// loads while hidden), so whatever is laid out from the size follows it.
import { useEffect, useState } from "react";

export interface Viewport {
  w: number;
  h: number;
}

function readViewport(): Viewport {
  return typeof window === "undefined" ? { w: 1920, h: 1080 } : { w: window.innerWidth || 1920, h: window.innerHeight || 1080 };
}

export function useViewport(): Viewport {
  const [viewport, setViewport] = useState(readViewport);
  useEffect(() => {
    const onResize = () => setViewport(readViewport());
    // A resize between the first render and this effect is caught here.
    onResize();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return viewport;
}
