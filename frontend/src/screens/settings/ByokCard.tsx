// The settings card "API Keys (BYOK)": the user's own API key per provider,
// the model id it routes through, a real test of the key, the own-key switch
// and which features go through the own key. Everything is saved through the
// store's own-key actions; the card invokes only test_byok_key itself.
import { useEffect, useState } from "react";
import { invoke } from "../../shell";
import { BYOK_PROVIDERS, featureTable } from "../../lib/byok";
import { errorText } from "../../lib/errors";
import { useAppStore } from "../../store/appStore";
import { Card, Switch } from "./parts";
import { useWriteThrough } from "./writeThrough";

/** The button text and default model of each provider, in button order. */
export const PROVIDER_ROWS: Record<string, { button: string; defaultModel: string }> = {
  groq: { button: "groq", defaultModel: "llama-3.1-8b-instant" },
  gemini: { button: "gemini", defaultModel: "gemini-2.0-flash" },
  openrouter: { button: "openrouter", defaultModel: "google/gemini-2.0-flash-exp:free" },
  zhipu: { button: "Z", defaultModel: "glm-5.2" },
  mistral: { button: "mistral", defaultModel: "mistral-small-latest" },
  deepseek: { button: "deepseek", defaultModel: "deepseek-chat" },
  openai: { button: "openai", defaultModel: "gpt-4o-mini" },
};

const BYOK_FEATURES = featureTable.filter((f) => f.byokAllowed);

export function ByokCard() {
  const byokEnabled = useAppStore((s) => s.byokEnabled);
  const provider = useAppStore((s) => s.byokProvider);
  const storedKey = useAppStore((s) => (s.byokProvider ? s.byokKeys[s.byokProvider] ?? "" : ""));
  const savedModel = useAppStore((s) => (s.byokProvider ? s.byokModels[s.byokProvider] ?? "" : ""));
  const validated = useAppStore((s) => !!s.byokProvider && s.byokKeyValidated[s.byokProvider] === true);
  const features = useAppStore((s) => s.byokFeatures);
  const store = useAppStore.getState;

  const key = useWriteThrough(storedKey, (text: string) => store().setByokApiKey(provider, text), provider);
  const [modelEntry, setModelEntry] = useState(savedModel);
  useEffect(() => setModelEntry(savedModel), [provider, savedModel]);

  const complete = !!provider && storedKey !== "" && savedModel !== "";
  const ready = complete && validated;
  const switchDisabled = !byokEnabled && !ready;
  const modelChanged = modelEntry !== savedModel;

  const testKey = async () => {
    const p = provider;
    const apiKey = key.value;
    const model = savedModel || null;
    if (!apiKey) {
      store().addToast("Enter an API key first.", "warning");
      return;
    }
    store().addToast("Testing key...", "info");
    // The key as typed must be stored before its test may mark it validated.
    await key.settled();
    try {
      const reply = await invoke<string>("test_byok_key", { provider: p, apiKey, model });
      store().addToast(String(reply), "success");
      await store().setByokKeyValidated(p, true);
    } catch (error) {
      store().addToast(errorText(error), "error");
    }
  };

  const saveModel = async () => {
    if (!modelChanged) return;
    const p = provider;
    await store().setByokModel(p, modelEntry.trim());
    store().addToast(`Model saved for ${p}`, "success");
  };

  return (
    <Card title="API Keys (BYOK)" badge="K" wide>
      <div className="rounded-xl border border-indigo-400/20 bg-indigo-500/5 p-3">
        <div className="text-xs font-bold text-indigo-200">Kalm Curated Models</div>
        <p className="mt-1 text-[11px] text-slate-400">
          Kalm Models are tuned for translation speed, accuracy and safety filters. BYOK bypasses this curation.
        </p>
      </div>

      <div className="flex items-start justify-between gap-4">
        <div>
          <div className="text-sm font-semibold text-slate-100">Use My Own API Keys</div>
          <div className="text-[11px] text-slate-400">Costs billed directly by the provider.</div>
          {switchDisabled && (
            <div className="mt-1 text-[11px] text-amber-300" data-testid="byok-hint">
              {complete
                ? "Click Test to verify your key before enabling."
                : "Select a provider, enter your API key, and save a model to enable."}
            </div>
          )}
        </div>
        <Switch
          label="Use My Own API Keys"
          checked={byokEnabled}
          disabled={switchDisabled}
          onChange={() => void store().setByokEnabled(!byokEnabled)}
        />
      </div>

      <div>
        <div className="mb-1.5 text-[10px] font-bold uppercase tracking-widest text-slate-400">Provider</div>
        <div className="flex flex-wrap gap-1.5">
          {BYOK_PROVIDERS.map((p) => (
            <button
              key={p}
              type="button"
              aria-pressed={p === provider}
              data-provider={p}
              onClick={() => void store().setByokProvider(p)}
              className={`rounded-lg border px-2.5 py-1 text-[11px] font-bold uppercase ${
                p === provider
                  ? "border-indigo-400 bg-indigo-500/20 text-indigo-100"
                  : "border-white/10 bg-white/5 text-slate-300 hover:border-white/30"
              }`}
            >
              {PROVIDER_ROWS[p].button}
            </button>
          ))}
        </div>
      </div>

      {provider && (
        <>
          <label className="flex flex-col gap-1.5">
            <span className="text-[10px] font-bold uppercase tracking-widest text-slate-400">API Key ({provider})</span>
            <div className="flex gap-2">
              <input
                type="password"
                aria-label={`API Key (${provider})`}
                value={key.value}
                placeholder={`Paste your ${provider} API key...`}
                onChange={(e) => key.change(e.target.value.trim())}
                className="min-w-0 flex-1 rounded-lg border border-white/10 bg-black/30 px-3 py-1.5 text-xs text-slate-100 outline-none focus:border-indigo-400"
              />
              <button
                type="button"
                onClick={() => void testKey()}
                className="rounded-lg bg-indigo-500 px-3 py-1.5 text-xs font-bold text-white hover:bg-indigo-400"
              >
                Test
              </button>
            </div>
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-[10px] font-bold uppercase tracking-widest text-slate-400">
              Model ID <span className="text-rose-300">required</span>
            </span>
            <div className="flex gap-2">
              <input
                type="text"
                aria-label="Model ID"
                value={modelEntry}
                placeholder={PROVIDER_ROWS[provider]?.defaultModel ?? ""}
                onChange={(e) => setModelEntry(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    void saveModel();
                  }
                }}
                className="min-w-0 flex-1 rounded-lg border border-white/10 bg-black/30 px-3 py-1.5 text-xs text-slate-100 outline-none focus:border-indigo-400"
              />
              <button
                type="button"
                disabled={!modelChanged}
                onClick={() => void saveModel()}
                className="rounded-lg border border-white/10 px-3 py-1.5 text-xs font-bold text-slate-200 enabled:bg-emerald-500/80 enabled:text-white disabled:opacity-50"
              >
                {modelChanged ? "Save" : "Saved"}
              </button>
            </div>
            <span className="text-[10px] text-slate-500">
              * Required — the model ID your key will route through. Press Enter or click Save to persist.
            </span>
          </label>
        </>
      )}

      {byokEnabled && (
        <div className="flex flex-col gap-1.5">
          <div className="text-[10px] font-bold uppercase tracking-widest text-slate-400">Use my key for</div>
          <div className="text-[11px] text-slate-500">
            Ticked features go through your own key; unticked ones use the hosted Kalm models.
          </div>
          {BYOK_FEATURES.map((f) => (
            <label key={f.id} className="flex items-center gap-2 text-xs text-slate-200">
              <input
                type="checkbox"
                aria-label={f.label}
                checked={features[f.id] === true}
                disabled={f.id === "translation"}
                onChange={() => void store().setByokFeature(f.id, !(features[f.id] === true))}
              />
              {f.label}
              {f.id === "translation" && <span className="text-slate-500">(always)</span>}
            </label>
          ))}
        </div>
      )}
    </Card>
  );
}
