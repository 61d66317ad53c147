// A stand-in for a window's screen until that screen is built.
export function ScreenPlaceholder({ name }: { name: string }) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-slate-950/90 text-slate-300" data-screen={name}>
      <span className="text-xs font-bold uppercase tracking-widest">{name}</span>
    </div>
  );
}
