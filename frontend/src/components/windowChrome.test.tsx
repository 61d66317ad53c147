import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { DragHandle, MinimizeButton, clamp, isDevtoolsKey, useBlockDevtoolsKeys, useCopyFeedback, useWindowKeys } from "./windowChrome";

let shell: ShellDouble;
beforeEach(() => {
  shell = installShellDouble({ label: "main", commands: { hide_window: null, start_drag: null } });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

function KeyField({ onEscape, onEnter }: { onEscape?: () => boolean; onEnter?: () => void }) {
  const { handleKeyDown } = useWindowKeys({ onEscape, onEnter });
  return <textarea aria-label="field" onKeyDown={handleKeyDown} />;
}

describe("useWindowKeys", () => {
  it.each([
    ["handled by the screen", () => true, 0],
    ["not handled", () => false, 1],
    ["without a callback", undefined, 1],
  ])("Escape %s", (_name, onEscape, hides) => {
    render(<KeyField onEscape={onEscape} />);
    fireEvent.keyDown(screen.getByLabelText("field"), { key: "Escape" });
    expect(shell.callsOf("hide_window")).toHaveLength(hides);
  });

  it("runs onEnter for Enter alone and leaves Shift+Enter to the field", () => {
    const onEnter = vi.fn();
    render(<KeyField onEnter={onEnter} />);
    const field = screen.getByLabelText("field");
    const plain = fireEvent.keyDown(field, { key: "Enter" });
    const shifted = fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(onEnter).toHaveBeenCalledTimes(1);
    expect(plain).toBe(false); // default suppressed
    expect(shifted).toBe(true);
  });
});

it("useCopyFeedback moves to the second id and lasts from the second copy", () => {
  vi.useFakeTimers();
  Object.assign(navigator, { clipboard: { writeText: () => Promise.reject(new Error("denied")) } });
  const { result } = renderHook(() => useCopyFeedback());
  act(() => result.current.copy("a", "one"));
  act(() => void vi.advanceTimersByTime(1500));
  act(() => result.current.copy("b", "two"));
  expect(result.current.copiedId).toBe("two");
  act(() => void vi.advanceTimersByTime(1999));
  expect(result.current.copiedId).toBe("two");
  act(() => void vi.advanceTimersByTime(1));
  expect(result.current.copiedId).toBeNull();
});

it("useBlockDevtoolsKeys blocks the developer keys and the menu, and nothing else", () => {
  const { unmount } = renderHook(() => useBlockDevtoolsKeys());
  const press = (init: KeyboardEventInit) => !window.dispatchEvent(new KeyboardEvent("keydown", { ...init, cancelable: true }));
  expect(press({ key: "F12" })).toBe(true);
  expect(press({ key: "I", ctrlKey: true, shiftKey: true })).toBe(true);
  expect(press({ key: "j", ctrlKey: true, shiftKey: true })).toBe(true);
  expect(press({ key: "u", ctrlKey: true })).toBe(true);
  expect(press({ key: "U", ctrlKey: true, shiftKey: true })).toBe(true);
  expect(press({ key: "c", ctrlKey: true })).toBe(false);
  expect(press({ key: "v", ctrlKey: true })).toBe(false);
  expect(!window.dispatchEvent(new MouseEvent("contextmenu", { cancelable: true }))).toBe(true);
  unmount();
  expect(press({ key: "F12" })).toBe(false);
  expect(isDevtoolsKey({ key: "i", ctrlKey: true, shiftKey: false })).toBe(false);
});

it("the drag strip starts a drag and the Minimize button hides the window", () => {
  const onClick = vi.fn();
  const { container, rerender } = render(
    <>
      <DragHandle height="h-6" />
      <MinimizeButton />
    </>,
  );
  fireEvent.mouseDown(container.querySelector("[data-drag-handle]")!);
  expect(shell.callsOf("start_drag")).toHaveLength(1);
  fireEvent.click(screen.getByTitle("Minimize"));
  expect(shell.callsOf("hide_window")).toHaveLength(1);
  rerender(<MinimizeButton onClick={onClick} />);
  fireEvent.click(screen.getByTitle("Minimize"));
  expect(onClick).toHaveBeenCalled();
  expect(shell.callsOf("hide_window")).toHaveLength(1);
});

it("clamp", () => {
  expect([clamp(50, 96, 200), clamp(300, 96, 200), clamp(120, 96, 200)]).toEqual([96, 200, 120]);
});
