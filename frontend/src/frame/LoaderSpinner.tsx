// The spinner that screens show while work runs; still without hardware acceleration.
import { useAppStore } from "../store/appStore";

export function LoaderSpinner() {
  const animated = useAppStore((s) => s.hardwareAcceleration);
  return (
    <div className="relative h-12 w-12" role="progressbar" aria-busy="true" data-animated={animated ? "on" : "off"}>
      <div className={`absolute inset-0 rounded-full border-4 border-indigo-500 opacity-20 ${animated ? "animate-ping" : ""}`} />
      <div
        className={`absolute inset-0 rounded-full border-4 border-indigo-400 ${
          animated ? "animate-pulse shadow-[0_0_15px_rgba(99,102,241,0.3)]" : ""
        }`}
      />
    </div>
  );
}
