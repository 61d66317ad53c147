/*
 * Answers the AI commands by reading the page's arguments, picking a provider that matches them
 * and turning its result into an answer with secrets removed from own-key errors. Translate,
 * explain and suggest requests first enter AiRequestCancels under their optional id, then get
 * their provider from ensure_ai_service, and check the cancel flag once a transfer has ended. The
 * cached provider, the screen proxy and the cancel flags live in one AiServiceState shared by the
 * commands and guarded by separate mutexes. No state mutex is held here while a request is sent,
 * because commands work on their own shared_ptr to the provider or proxy.
 */
#include "commands/ai_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/chunking.h"
#include "core/redact.h"
#include "core/text.h"
#include "platform/machine_id.h"
#include "store/backend_settings.h"
#include "store/settings.h"

namespace pelu::commands {
namespace {

// The backend settings and own-key options every AI command reads, in the
// order the command lists them.
ai::BackendSettings read_backend(Args& args) {
  // A bad argument does not stop the reading. Args remembers the failure, so callers must test
  // args.ok() after the last read and before they use any of these values.
  ai::BackendSettings backend;
  backend.supabase_session_token = args.string("sessionToken");
  backend.supabase_url = args.string("supabaseUrl");
  backend.supabase_anon_key = args.string("supabaseAnonKey");
  return backend;
}

ai::ByokOptions read_byok(Args& args) {
  ai::ByokOptions byok;
  byok.enabled = args.optional_boolean("byokEnabled");
  byok.provider = args.optional_string("byokProvider");
  byok.api_key = args.optional_string("byokApiKey");
  byok.model = args.optional_string("byokModel");
  return byok;
}

// Falls back to registering a state with default endpoints when setup has not done so. The state
// is then read back from the application, so that the caller works on the instance other commands
// will find.
std::shared_ptr<AiServiceState> state_of(Call& call) {
  auto state = call.app.state<AiServiceState>();
  if (!state) {
    register_ai_service_state(call.app);
    state = call.app.state<AiServiceState>();
  }
  return state;
}

// The view points into the optional's own string, so that optional must stay alive and unchanged
// for as long as the view is used.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// The key of an own-key request; none for the hosted proxy.
std::optional<std::string_view> own_key_of(const ai::ByokOptions& byok) {
  // The dereference below relies on uses_own_key answering yes only when api_key is set. The
  // returned view points into `byok`, which must outlive it.
  if (!ai::uses_own_key(byok)) return std::nullopt;
  return std::string_view(*byok.api_key);
}

// The most bytes of an own-key error the page gets: it shows 160 characters
// of one, and a provider may send megabytes.
constexpr std::size_t kOwnKeyErrorLimit = 4096;

// An own-key client's error text as the page may see it: without the key the
// request used, with URLs, keys and tokens redacted, cut to kOwnKeyErrorLimit
// bytes on a character boundary. The cut comes last, so that no piece of a
// key the removal would have found is left at its edge.
std::string own_key_error(std::string_view error, std::string_view key) {
  const std::string redacted = redact::redact_secrets(redact::remove_secret(error, key));
  return std::string(text::take_bytes(redacted, kOwnKeyErrorLimit));
}

// The provider's answer text, or its error. Own-key clients may quote the
// key or the request URL in their errors, so those are redacted first; the
// hosted proxy's errors are already short messages for the user.
Answer from_text(Result<std::string> result, std::optional<std::string_view> own_key = std::nullopt) {
  // `own_key` decides the treatment of an error: when it is set, the text goes through
  // own_key_error; without it, the text is passed on unchanged. A caller that used an own key must
  // therefore pass it here.
  if (!result.ok()) return fail(own_key ? own_key_error(result.error(), *own_key) : result.take_error());
  return ok(Json(std::move(result).value()));
}

constexpr std::string_view kRequestCancelled = "Request cancelled.";

// A named request while it runs: its transfers watch its cancel flag.
class NamedRequest {
 public:
  // The flag is installed for the current thread through the CancelScope, so the transfers must
  // run on the thread that built this object. Without an id nothing is registered and no scope is
  // set. The body reads `id_` because `id` has already been moved from.
  NamedRequest(AiServiceState& state, std::optional<std::string> id) : state_(state), id_(std::move(id)) {
    if (id_) scope_.emplace(state_.requests.start(*id_));
  }
  // Runs on each way out of a command, early error returns included, so a finished id does not
  // stay among the running ones.
  ~NamedRequest() {
    if (id_) state_.requests.end(*id_);
  }
  // A copy would call end for the same id a second time, so copying is ruled out.
  NamedRequest(const NamedRequest&) = delete;
  NamedRequest& operator=(const NamedRequest&) = delete;

  bool cancelled() const { return ai::cancelled_on_this_thread(); }

 private:
  AiServiceState& state_;
  std::optional<std::string> id_;
  std::optional<ai::CancelScope> scope_;
};

// The answer of a named request: "Request cancelled." once it was cancelled,
// whatever its transfer ended with.
Answer answer_of(const NamedRequest& request, Result<std::string> result,
                 std::optional<std::string_view> own_key = std::nullopt) {
  // The transfer has already run when this is reached, since `result` is an argument. Testing the
  // flag before the result turns the error of an aborted transfer, or an answer that came in just
  // before the cancel, into the same cancelled message.
  if (request.cancelled()) return fail(std::string(kRequestCancelled));
  return from_text(std::move(result), own_key);
}

// The refusal of a request id longer than kLongestRequestId, in the words of
// the other refused arguments.
std::optional<Answer> refuse_long_id(const Call& call, const std::optional<std::string>& id) {
  // A missing id is fine, and so is one of exactly 256 bytes; 257 bytes are refused. The size
  // counts bytes, not characters.
  if (!id || id->size() <= kLongestRequestId) return std::nullopt;
  return fail(fmt::format("invalid args `requestId` for command `{}`: invalid length {}, expected at most {} bytes",
                          call.command, id->size(), kLongestRequestId));
}

// `limit` counts code points. It is clamped before the cast because a plain cast to a 32-bit
// size_t would wrap: a limit of 4294967301 would become 5 and cut nearly the whole text away.
std::string cut(const std::string& text, std::uint64_t limit) {
  return std::string(text::take_code_points(text, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX))));
}

}  // namespace

// Looking for an early cancel and entering the flag happen under one lock, so a cancel from
// another thread lands either in `early_` before this or on the running flag after it, never in
// between. Example: cancel("a") puts "a" in `early_`; start("a") then takes it out and returns a
// flag that is already true.
std::shared_ptr<std::atomic<bool>> AiRequestCancels::start(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  if (auto early = std::find(early_.begin(), early_.end(), id); early != early_.end()) {
    early_.erase(early);
    flag->store(true);
  }
  running_[id] = flag;
  return flag;
}

// Removes only the map's reference. Whoever still holds the shared_ptr to the flag can go on
// reading it.
void AiRequestCancels::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

void AiRequestCancels::cancel(const std::string& id) {
  if (id.size() > kLongestRequestId) return;
  std::lock_guard lock(mutex_);
  // A running request gets its flag set and nothing is stored. Any other id is remembered,
  // including one whose request has already ended, because the two cases look alike here.
  if (auto running = running_.find(id); running != running_.end()) {
    running->second->store(true);
    return;
  }
  // The oldest cancel makes room before the new one is added, so the queue never grows past
  // kEarlyCancels entries: with 64 stored, the 65th pushes out the first.
  if (early_.size() == kEarlyCancels) early_.pop_front();
  early_.push_back(id);
}

// Adds this machine's id to the settings, so callers in this namespace need not fetch it
// themselves.
std::shared_ptr<ai::AiProvider> create_proxy_provider(std::string model_id, const ai::BackendSettings& backend) {
  return ai::create_proxy_provider(std::move(model_id), backend, platform::get_machine_id());
}

// `service_key` stays empty, and a built key has at least its seven separators, so the two can't
// be equal. The first ensure_ai_service therefore replaces the "default" client made here. The
// endpoints must be set before the state is handed over, as own-key providers are built from them.
void register_ai_service_state(shell::App& app, ai::ProviderEndpoints endpoints) {
  auto state = std::make_shared<AiServiceState>();
  state->service = create_proxy_provider("default", {});
  state->endpoints = std::move(endpoints);
  app.manage(std::move(state));
}

// Each setting that shapes the provider must appear here; one left out could change without the
// cached provider being rebuilt. An unset `enabled` gives an empty field, distinct from "false",
// while an unset provider, key or model counts the same as an empty one. Model "m" with all else
// empty or unset gives "m|||||||". The result contains the session token and the own key, so it
// must not be logged.
std::string build_service_key(std::string_view active_model, const ai::BackendSettings& backend,
                              const ai::ByokOptions& byok) {
  std::string enabled = byok.enabled ? (*byok.enabled ? "true" : "false") : "";
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", active_model, backend.supabase_session_token, backend.supabase_url,
                     backend.supabase_anon_key, enabled, byok.provider.value_or(""), byok.api_key.value_or(""),
                     byok.model.value_or(""));
}

// Names are compared exactly, case included: "groq" gives "llama-3.1-8b-instant", while "Groq"
// matches no entry and gets the fallback after the loop.
std::string default_model_for(std::string_view provider) {
  static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"openai", "gpt-4o-mini"},
      {"deepseek", "deepseek-chat"},
      {"gemini", "gemini-2.0-flash"},
      {"groq", "llama-3.1-8b-instant"},
      {"mistral", "mistral-small-latest"},
      {"openrouter", "google/gemini-2.0-flash-exp:free"},
      {"zhipu", "glm-5.2"},
  };
  for (const auto& [name, model] : kDefaults) {
    if (name == provider) return std::string(model);
  }
  return "gemini-2.0-flash";
}

Result<std::shared_ptr<ai::AiProvider>> ensure_ai_service(shell::App& app, AiServiceState& state,
                                                          const ai::BackendSettings& backend,
                                                          const ai::ByokOptions& byok) {
  auto active_model = store::get_active_model(app);
  if (!active_model.ok()) return Err{active_model.error()};
  // Runs on each call, even when the cached provider already fits, and before the key lock is
  // taken, so requests do not wait for each other's store access.
  store::save_backend_settings(app, backend.supabase_url, backend.supabase_anon_key, backend.supabase_session_token);
  std::string key = build_service_key(active_model.value(), backend, byok);

  // The provider is built and taken under the key lock, so each request uses
  // the provider of its own settings, and requests that arrive together with
  // the same new settings build one provider. Building sends nothing.
  std::lock_guard key_lock(state.service_key_mutex);
  // An equal key means that the cached provider was built for these same settings. On a difference
  // the old provider is only dropped from the cache; a request still using it keeps it alive
  // through its own shared_ptr.
  if (state.service_key != key) {
    std::shared_ptr<ai::AiProvider> provider;
    if (ai::uses_own_key(byok)) {
      // An empty model string counts as not given. Dereferencing provider and api_key relies on
      // uses_own_key having confirmed that both are set.
      std::string model = byok.model && !byok.model->empty() ? *byok.model : default_model_for(*byok.provider);
      provider = ai::create_byok_provider(*byok.provider, *byok.api_key, std::move(model), state.endpoints);
    } else {
      provider = create_proxy_provider(active_model.value(), backend);
    }
    {
      // Lock order: service_key_mutex first, then service_mutex, here and at the return below.
      // Code that takes both the other way round could deadlock with this function.
      std::lock_guard service_lock(state.service_mutex);
      state.service = std::move(provider);
    }
    // Stored only after the provider is in place, so the key never names settings for which no
    // provider was built.
    state.service_key = std::move(key);
  }
  std::lock_guard service_lock(state.service_mutex);
  return state.service;
}

Answer translate_text(Call& call) {
  Args args(call);
  std::string text = args.string("text");
  std::string source_lang = args.string("sourceLang");
  std::string target_lang = args.string("targetLang");
  std::string user_lang = args.string("userLang");
  ai::BackendSettings backend = read_backend(args);
  std::uint64_t limit = args.uint("characterLimit");
  auto tone = args.optional_string("tone");
  auto custom_prompt = args.optional_string("customPrompt");
  ai::ByokOptions byok = read_byok(args);
  auto request_id = args.optional_string("requestId");
  if (!args.ok()) return args.error();
  // Comes before the id is registered, so an overlong id never becomes a key of the running map.
  if (auto refused = refuse_long_id(call, request_id)) return std::move(*refused);

  auto state = state_of(call);
  // Declared after `state`, so it is destroyed first and its destructor still finds the state
  // alive. It also precedes the provider lookup, so a cancel that arrives during the lookup finds
  // the request running.
  NamedRequest request(*state, std::move(request_id));
  auto provider = ensure_ai_service(call.app, *state, backend, byok);
  if (!provider.ok()) return fail(provider.error());
  // The local name `ai` hides the namespace only in plain use. Before `::` the language looks up
  // just namespaces, types and templates, so ai::estimate_tokens below still means the namespace.
  const ai::AiProvider& ai = *provider.value();

  std::string cut_text = cut(text, limit);
  auto translate = [&](std::string_view piece) {
    return ai.translate(piece, source_lang, target_lang, user_lang, view(tone), view(custom_prompt));
  };
  // A text exactly at the budget still goes out as one request. An empty text, which a
  // characterLimit of 0 also produces, takes this path too and never reaches the chunking.
  if (cut_text.empty() || ai::estimate_tokens(cut_text) <= ai::CHUNK_TOKEN_BUDGET) {
    return answer_of(request, translate(cut_text), own_key_of(byok));
  }

  std::vector<std::string> chunks = ai::chunk_text(cut_text, ai::CHUNK_TOKEN_BUDGET);
  std::vector<std::string> answers;
  answers.reserve(chunks.size());
  // Chunks are sent one after another, and each adds exactly one entry to `answers`, so answers[i]
  // belongs to chunks[i] when they are merged. The first failure ends the command and drops the
  // pieces already translated.
  for (const auto& chunk : chunks) {
    if (request.cancelled()) return fail(std::string(kRequestCancelled));
    // A blank chunk costs no request, but its empty entry is needed to keep the two lists in step.
    if (text::is_blank(chunk)) {
      answers.emplace_back();
      continue;
    }
    auto answer = translate(chunk);
    // Tested before the error, since a cancelled transfer may come back as a failure and should be
    // reported as cancelled, not as a provider error.
    if (request.cancelled()) return fail(std::string(kRequestCancelled));
    if (!answer.ok()) return from_text(std::move(answer), own_key_of(byok));
    answers.push_back(std::move(answer).value());
  }
  auto merged = ai::merge_chunk_results(chunks, answers);
  if (!merged.ok()) return fail(merged.error().message());
  return ok(Json(std::move(merged).value()));
}

Answer explain_text(Call& call) {
  Args args(call);
  std::string text = args.string("text");
  std::string target_lang = args.string("targetLang");
  std::string insight_lang = args.string("insightLang");
  ai::BackendSettings backend = read_backend(args);
  std::uint64_t limit = args.uint("characterLimit");
  auto hazard_context = args.optional_string("hazardContext");
  auto tone = args.optional_string("tone");
  auto custom_prompt = args.optional_string("customPrompt");
  ai::ByokOptions byok = read_byok(args);
  auto request_id = args.optional_string("requestId");
  if (!args.ok()) return args.error();
  if (auto refused = refuse_long_id(call, request_id)) return std::move(*refused);

  auto state = state_of(call);
  NamedRequest request(*state, std::move(request_id));
  auto provider = ensure_ai_service(call.app, *state, backend, byok);
  if (!provider.ok()) return fail(provider.error());
  // Only `text` is cut to the character limit; the context, tone and prompt are passed in full.
  return answer_of(request,
                   provider.value()->explain(cut(text, limit), target_lang, insight_lang, view(hazard_context),
                                             view(tone), view(custom_prompt)),
                   own_key_of(byok));
}

Answer generate_suggestions(Call& call) {
  Args args(call);
  std::string text = args.string("text");
  std::string target_text = args.string("targetText");
  std::string target_lang = args.string("targetLang");
  std::string insight_lang = args.string("insightLang");
  ai::BackendSettings backend = read_backend(args);
  std::uint64_t limit = args.uint("characterLimit");
  auto tone = args.optional_string("tone");
  auto custom_prompt = args.optional_string("customPrompt");
  ai::ByokOptions byok = read_byok(args);
  auto request_id = args.optional_string("requestId");
  if (!args.ok()) return args.error();
  if (auto refused = refuse_long_id(call, request_id)) return std::move(*refused);

  auto state = state_of(call);
  NamedRequest request(*state, std::move(request_id));
  auto provider = ensure_ai_service(call.app, *state, backend, byok);
  if (!provider.ok()) return fail(provider.error());
  // The limit applies to `text` alone; `targetText` goes to the provider uncut.
  return answer_of(request,
                   provider.value()->suggest(cut(text, limit), target_text, target_lang, insight_lang, view(tone),
                                             view(custom_prompt)),
                   own_key_of(byok));
}

Answer lookup_word(Call& call) {
  Args args(call);
  std::string word = args.string("word");
  std::string context = args.string("context");
  std::string target_lang = args.string("targetLang");
  std::string user_lang = args.string("userLang");
  ai::BackendSettings backend = read_backend(args);
  ai::ByokOptions byok = read_byok(args);
  if (!args.ok()) return args.error();

  // Takes no requestId, so a lookup can't be cancelled by name. The state pointer is a temporary
  // that lasts until the end of this statement, which is enough because the returned provider has
  // its own shared_ptr.
  auto provider = ensure_ai_service(call.app, *state_of(call), backend, byok);
  if (!provider.ok()) return fail(provider.error());
  return from_text(provider.value()->lookup(word, context, target_lang, user_lang), own_key_of(byok));
}

Answer translate_screen_batch(Call& call) {
  Args args(call);
  auto segments = args.string_pairs("segments");
  std::string target_lang = args.string("targetLang");
  std::string source_lang = args.string("sourceLang");
  auto tone = args.optional_string("tone");
  auto custom_prompt = args.optional_string("customPrompt");
  ai::BackendSettings backend = read_backend(args);
  if (!args.ok()) return args.error();
  Json pairs = Json::array();
  for (auto& [id, text] : segments) pairs.push_back(Json{{"id", std::move(id)}, {"text", std::move(text)}});

  auto state = state_of(call);
  // Holds just the three backend settings. The model is the fixed kScreenTranslateModel, so
  // neither the active model nor own-key options play a part in this command.
  std::string slot_key = fmt::format("{}|{}|{}", backend.supabase_url, backend.supabase_anon_key,
                                     backend.supabase_session_token);
  std::shared_ptr<ai::SupabaseProxy> proxy;
  {
    std::lock_guard lock(state->screen_proxy_mutex);
    // One proxy is kept, for the latest settings. Calls that alternate between two sets of
    // settings rebuild it each time; a replaced proxy lives on until the calls using it have
    // finished.
    if (!state->screen_proxy || state->screen_proxy->first != slot_key) {
      state->screen_proxy.emplace(slot_key, ai::SupabaseProxy::create(backend.supabase_url, backend.supabase_anon_key,
                                                                      backend.supabase_session_token,
                                                                      platform::get_machine_id(),
                                                                      kScreenTranslateModel));
    }
    // Copied out under the lock, so that the request further down runs without it and batches can
    // overlap.
    proxy = state->screen_proxy->second;
  }
  store::save_backend_settings(call.app, backend.supabase_url, backend.supabase_anon_key,
                               backend.supabase_session_token);

  // The texts travel in `segments`, so `text` stays empty. An unset tone or customPrompt is sent
  // as JSON null; the field itself is always present.
  Json action = {{"action", "translate-screen"},
                 {"text", ""},
                 {"segments", std::move(pairs)},
                 {"sourceLang", source_lang},
                 {"targetLang", target_lang},
                 {"modelId", proxy->model_id()},
                 {"isJson", true},
                 {"tone", tone ? Json(*tone) : Json()},
                 {"customPrompt", custom_prompt ? Json(*custom_prompt) : Json()}};
  return from_text(ai::send_proxy_request(*proxy, std::move(action)));
}

Answer test_byok_key(Call& call) {
  Args args(call);
  std::string provider_name = args.string("provider");
  std::string api_key = args.string("apiKey");
  auto model = args.optional_string("model");
  if (!args.ok()) return args.error();

  // The same rule as in ensure_ai_service, so the test uses the model that a real request with
  // these options would get.
  std::string chosen = model && !model->empty() ? *model : default_model_for(provider_name);
  // A missing state is not registered here; default endpoints serve instead. The provider made
  // below is used once and never enters the cache, so testing a key does not change what other
  // requests use.
  auto state = call.app.state<AiServiceState>();
  auto provider = ai::create_byok_provider(provider_name, api_key, std::move(chosen),
                                           state ? state->endpoints : ai::ProviderEndpoints{});
  // A real request with a tiny text: the key counts as valid when the provider answers it,
  // whatever the translation says.
  auto answer = provider->translate("hello", "Auto", "French", "English", std::nullopt, std::nullopt);
  if (!answer.ok()) return fail("Key validation failed: " + own_key_error(answer.error(), api_key));
  return ok(Json("API key is valid."));
}

// Has nothing to do, as ensure_ai_service compares the settings on each request and rebuilds the
// provider when they differ.
Answer refresh_ai_service(Call&) { return ok(); }

Answer get_available_models(Call&) { return ok(Json::array()); }

Answer cancel_ai_request(Call& call) {
  Args args(call);
  // Held as an optional only to fit refuse_long_id. The argument itself is required, so after
  // args.ok() the value is there to dereference.
  std::optional<std::string> request_id = args.string("requestId");
  if (!args.ok()) return args.error();
  if (auto refused = refuse_long_id(call, request_id)) return std::move(*refused);
  // Succeeds whether or not the request is running, since an unknown id is remembered for a later
  // start. state_of creates a missing state, so even a cancel that is the first command is kept.
  state_of(call)->requests.cancel(*request_id);
  return ok();
}

}  // namespace pelu::commands
