import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { useAppStore } from "../store/appStore";
import { flush, resetStore } from "../test/helpers";
import { LanguagePicker, languageListRect } from "./LanguagePicker";
import { PLAYBACK_FAILED, ReadAloudButton, noVoiceMessage, parseSpeakError, useSpeech } from "./readAloud";

let shell: ShellDouble;
beforeEach(() => {
  resetStore();
  shell = installShellDouble({
    label: "main",
    commands: {
      "plugin:window|scale_factor": 1,
      "plugin:window|outer_position": { x: 0, y: 0 },
      show_flyout: null,
      hide_flyout: () => {
        shell.emit("flyout-closed", null);
        return null;
      },
      stop_speaking: 9,
    },
  });
});
afterEach(() => shell.uninstall());

describe("LanguagePicker", () => {
  it("places the list 4 px below the button, right-aligned for the panel and left-aligned in settings", () => {
    const button = { left: 300, right: 480, bottom: 40, width: 180 };
    expect(languageListRect(button, "ghost")).toEqual({ clientX: 290, clientY: 44, width: 190, height: 300 });
    expect(languageListRect({ ...button, width: 250 }, "settings")).toEqual({ clientX: 300, clientY: 44, width: 250, height: 300 });
    expect(languageListRect(button, "settings").width).toBe(190);
  });

  it("opens the list, hands the choice on, and a second press closes it", async () => {
    const onSelect = vi.fn();
    render(<LanguagePicker currentLang="French" recentLangs={["French", "English"]} onSelect={onSelect} />);
    const button = screen.getByRole("button", { name: /French/ });
    await act(async () => fireEvent.click(button));
    await act(() => flush());
    const [call] = shell.callsOf("show_flyout");
    expect(call.payload).toMatchObject({ kind: "language-list", current: "French", recent: ["French", "English"] });
    expect(button).toHaveAttribute("aria-expanded", "true");
    await act(async () => shell.emit("flyout-select", { reqId: (call.payload as { reqId: string }).reqId, value: "German" }));
    await act(() => flush());
    expect(onSelect).toHaveBeenCalledWith("German");
    expect(button).toHaveAttribute("aria-expanded", "false");

    await act(async () => fireEvent.click(button));
    await act(() => flush());
    await act(async () => fireEvent.click(button));
    await act(() => flush());
    expect(shell.callsOf("hide_flyout")).toHaveLength(1);
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(button).toHaveAttribute("aria-expanded", "false");
  });
});

describe("useSpeech", () => {
  const hook = () => renderHook(() => useSpeech());

  it("reads with the locale of the language and the store's rate; the same id again stops", async () => {
    useAppStore.setState({ ttsRate: 1.5 });
    shell.handle("speak_text", 3);
    const { result } = hook();
    await act(() => result.current.speak("translation", "  Bonjour ", "Haitian Creole"));
    expect(shell.callsOf("speak_text")).toEqual([{ text: "Bonjour", lang: "ht-HT", rate: 1.5 }]);
    expect(result.current.speaking).toBe("translation");
    await act(() => result.current.speak("translation", "Bonjour", "Haitian Creole"));
    expect(result.current.speaking).toBeNull();
    expect(shell.callsOf("stop_speaking")).toHaveLength(1);
    await act(() => result.current.speak("source", "hi", "Auto"));
    expect(shell.callsOf("speak_text")[1].lang).toBe("en-US");
    await act(() => result.current.speak("source", "   ", "English"));
    expect(shell.callsOf("speak_text")).toHaveLength(2);
  });

  it("ends on the current generation only, and reports a failed playback", async () => {
    shell.handle("speak_text", 5);
    const { result } = hook();
    await act(() => flush());
    await act(() => result.current.speak("source", "hi", "English"));
    await act(async () => shell.emit("tts-ended", 4));
    expect(result.current.speaking).toBe("source");
    await act(async () => shell.emit("tts-error", { gen: 5, message: "sink" }));
    expect(result.current.speaking).toBeNull();
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual([PLAYBACK_FAILED]);
  });

  it("adopts the generation of the newest call only, whatever order the replies come in", async () => {
    const replies: Array<(gen: number) => void> = [];
    shell.handle("speak_text", () => new Promise<number>((resolve) => replies.push(resolve)));
    const { result } = hook();
    await act(() => flush());
    let first!: Promise<void>, second!: Promise<void>;
    act(() => {
      first = result.current.speak("source", "one", "English");
      second = result.current.speak("translation", "two", "French");
    });
    await act(async () => {
      replies[1](2);
      await second;
      replies[0](1);
      await first;
    });
    await act(async () => shell.emit("tts-ended", 2));
    expect(result.current.speaking).toBeNull();
  });

  it("warns about a missing voice with the name the panel passed", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell.fail("speak_text", JSON.stringify({ kind: "noVoiceForLanguage", lang: "ja-JP" }));
    const { result } = hook();
    await act(() => result.current.speak("translation", "こんにちは", "Japanese"));
    expect(result.current.speaking).toBeNull();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ message: noVoiceMessage("Japanese"), type: "warning" });
    shell.fail("speak_text", { kind: "textTooLong", len: 3000 });
    await act(() => result.current.speak("source", "x", "English"));
    expect(error).toHaveBeenCalledWith("Read aloud failed:", "textTooLong");
    shell.fail("speak_text", "plain failure");
    await act(() => result.current.speak("translation", "x", "English"));
    expect(error).toHaveBeenCalledWith("speak_text failed:", "plain failure");
  });
});

it("parseSpeakError", () => {
  expect(parseSpeakError('{"kind":"notSupported"}')).toEqual({ kind: "notSupported" });
  expect(parseSpeakError({ kind: "other" })).toBeNull();
  expect(parseSpeakError("not json")).toBeNull();
});

it("ReadAloudButton labels its state", () => {
  const { rerender } = render(<ReadAloudButton active={false} langName="French" onClick={() => undefined} />);
  expect(screen.getByRole("button", { name: "Read aloud" })).toHaveAttribute("title", "Read aloud (French)");
  rerender(<ReadAloudButton active langName="French" onClick={() => undefined} />);
  expect(screen.getByRole("button", { name: "Stop reading aloud" })).toHaveAttribute("aria-pressed", "true");
});
