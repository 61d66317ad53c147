import { act, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { flush, resetStore } from "../../test/helpers";
import { useAppStore } from "../../store/appStore";
import { ByokCard } from "./ByokCard";

// Whole screens render slowly on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

let shell: ShellDouble;
const store = () => useAppStore.getState();
const toasts = () => store().toasts.map((t) => `${t.type}:${t.message}`);
const byokSwitch = () => screen.getByRole("switch", { name: "Use My Own API Keys" });

beforeEach(() => {
  resetStore();
  shell = installShellDouble({
    label: "settings",
    commands: {
      save_byok_enabled: null,
      save_byok_provider: null,
      save_secure_token: null,
      save_byok_key_validated: null,
      save_byok_models: null,
      save_byok_features: null,
      test_byok_key: "API key is valid.",
    },
  });
});
afterEach(() => shell.uninstall());

describe("ByokCard", () => {
  it("without a provider shows the information card, the disabled switch with its hint and the seven buttons", () => {
    render(<ByokCard />);
    expect(screen.getByText("Kalm Curated Models")).toBeInTheDocument();
    expect(byokSwitch()).toBeDisabled();
    expect(screen.getByTestId("byok-hint")).toHaveTextContent(
      "Select a provider, enter your API key, and save a model to enable.",
    );
    const buttons = ["groq", "gemini", "openrouter", "Z", "mistral", "deepseek", "openai"];
    for (const b of buttons) expect(screen.getByRole("button", { name: b })).toBeInTheDocument();
    expect(screen.queryByLabelText(/^API Key \(/)).toBeNull();
  });

  it("reaches enabled only after a successful test, and an edited key needs a new test", async () => {
    useAppStore.setState({ byokProvider: "groq", byokKeys: { groq: "gsk-1" }, byokModels: { groq: "llama" } });
    render(<ByokCard />);
    expect(byokSwitch()).toBeDisabled();
    expect(screen.getByTestId("byok-hint")).toHaveTextContent("Click Test to verify your key before enabling.");

    shell.fail("test_byok_key", "Key validation failed: 401");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    await act(() => flush());
    expect(toasts()).toContain("error:Key validation failed: 401");
    expect(byokSwitch()).toBeDisabled();

    shell.handle("test_byok_key", "API key is valid.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    await act(() => flush());
    expect(shell.callsOf("test_byok_key").at(-1)).toEqual({ provider: "groq", apiKey: "gsk-1", model: "llama" });
    expect(toasts()).toContain("success:API key is valid.");
    expect(shell.callsOf("save_byok_key_validated").at(-1)).toEqual({ validated: '{"groq":true}' });
    expect(byokSwitch()).toBeEnabled();
    expect(screen.queryByTestId("byok-hint")).toBeNull();

    await act(async () => fireEvent.change(screen.getByLabelText("API Key (groq)"), { target: { value: "gsk-12" } }));
    await act(() => flush());
    expect(shell.callsOf("save_secure_token").at(-1)).toEqual({ key: "byok_api_key_groq", value: "gsk-12" });
    expect(shell.callsOf("save_byok_key_validated").at(-1)).toEqual({ validated: '{"groq":false}' });
    expect(byokSwitch()).toBeDisabled();

    // Once on, the switch can always be switched off.
    useAppStore.setState({ byokEnabled: true });
    await act(() => flush());
    expect(byokSwitch()).toBeEnabled();
    await act(async () => fireEvent.click(byokSwitch()));
    expect(shell.callsOf("save_byok_enabled").at(-1)).toEqual({ enabled: false });
  });

  it("keeps and saves a pasted key without the blanks around it", async () => {
    useAppStore.setState({ byokProvider: "groq" });
    render(<ByokCard />);
    const field = screen.getByLabelText("API Key (groq)") as HTMLInputElement;
    for (const pasted of ["gsk-pasted ", "\t gsk-pasted\n", "\u00a0gsk-pasted"]) {
      await act(async () => fireEvent.change(field, { target: { value: pasted } }));
      await act(() => flush());
      expect(field.value).toBe("gsk-pasted");
      expect(shell.callsOf("save_secure_token").at(-1)).toEqual({ key: "byok_api_key_groq", value: "gsk-pasted" });
    }
    expect(store().byokKeys.groq).toBe("gsk-pasted");
  });

  it("stores the whole key when typing runs ahead of slow saves", async () => {
    useAppStore.setState({ byokProvider: "openai" });
    const releases: Array<() => void> = [];
    shell.handle("save_secure_token", () => new Promise<null>((done) => releases.push(() => done(null))));
    render(<ByokCard />);
    const field = screen.getByLabelText("API Key (openai)") as HTMLInputElement;
    let typed = "";
    for (const ch of "sk-abcdef") {
      typed += ch;
      await act(async () => fireEvent.change(field, { target: { value: typed } }));
      expect(field.value).toBe(typed);
    }
    // One save at a time, in the order typed, the newest value last.
    while (releases.length) {
      await act(async () => releases.shift()!());
      await act(() => flush());
    }
    const saved = shell.callsOf("save_secure_token").map((a) => a.value);
    expect(saved[0]).toBe("s");
    expect(saved.at(-1)).toBe("sk-abcdef");
    expect(store().byokKeys.openai).toBe("sk-abcdef");
    expect(field.value).toBe("sk-abcdef");
  });

  it("tests the key as typed once its save has landed, with model null when none is saved", async () => {
    useAppStore.setState({ byokProvider: "gemini" });
    let release: () => void = () => undefined;
    shell.handle("save_secure_token", () => new Promise<null>((done) => (release = () => done(null))));
    render(<ByokCard />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    expect(toasts()).toEqual(["warning:Enter an API key first."]);

    await act(async () => fireEvent.change(screen.getByLabelText("API Key (gemini)"), { target: { value: "AIza" } }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    await act(() => flush());
    expect(shell.callsOf("test_byok_key")).toEqual([]);
    await act(async () => release());
    await act(() => flush());
    expect(shell.callsOf("test_byok_key")).toEqual([{ provider: "gemini", apiKey: "AIza", model: null }]);
    expect(store().byokKeyValidated.gemini).toBe(true);
  });

  it("saves the trimmed model on Enter or Save, and Enter on an unchanged entry does nothing", async () => {
    useAppStore.setState({ byokProvider: "openai", byokModels: { groq: "llama" } });
    render(<ByokCard />);
    const model = screen.getByLabelText("Model ID");
    expect(model).toHaveAttribute("placeholder", "gpt-4o-mini");
    expect(screen.getByRole("button", { name: "Saved" })).toBeDisabled();
    fireEvent.keyDown(model, { key: "Enter" });
    await act(() => flush());
    expect(shell.callsOf("save_byok_models")).toEqual([]);

    fireEvent.change(model, { target: { value: "  gpt-4o " } });
    fireEvent.keyDown(model, { key: "Enter" });
    await act(() => flush());
    expect(shell.callsOf("save_byok_models")).toEqual([{ models: '{"groq":"llama","openai":"gpt-4o"}' }]);
    expect(toasts()).toContain("success:Model saved for openai");
    expect(screen.getByRole("button", { name: "Saved" })).toBeDisabled();
  });

  it("shows the feature rows only while own-key mode is on, Translation always ticked", async () => {
    useAppStore.setState({ byokProvider: "groq", byokEnabled: true });
    render(<ByokCard />);
    const translation = screen.getByRole("checkbox", { name: "Translation" });
    expect(translation).toBeChecked();
    expect(translation).toBeDisabled();
    expect(screen.getByText("(always)")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("checkbox", { name: "Kalm Explain" })));
    expect(shell.callsOf("save_byok_features")).toEqual([
      { features: '{"translation":true,"insight":true,"suggest":false,"lookup":false}' },
    ]);
    expect(screen.getByRole("checkbox", { name: "Kalm Explain" })).toBeChecked();

    act(() => useAppStore.setState({ byokEnabled: false }));
    expect(screen.queryByRole("checkbox", { name: "Translation" })).toBeNull();
  });

  it("switching provider shows that provider's key and model", async () => {
    useAppStore.setState({ byokProvider: "groq", byokKeys: { groq: "g", mistral: "m" }, byokModels: { mistral: "mm" } });
    render(<ByokCard />);
    expect(screen.getByLabelText("API Key (groq)")).toHaveValue("g");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "mistral" })));
    expect(shell.callsOf("save_byok_provider")).toEqual([{ provider: "mistral" }]);
    expect(screen.getByLabelText("API Key (mistral)")).toHaveValue("m");
    expect(screen.getByLabelText("Model ID")).toHaveValue("mm");
  });
});
