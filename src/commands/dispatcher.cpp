/*
 * Carries a page's command from its name to its answer. dispatch_command finds the table row, runs
 * the routine at once or posts it, depending on the row's kind, and hands the outcome to the
 * invocation's resolver. Routines read their arguments through Args, which keeps the first refusal
 * and returns neutral values from then on. A routine can thus read all its arguments in a row, but
 * must check the reader before it acts on them.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app_use.h"
#include "core/text.h"
#include "runtime/async_runtime.h"

namespace pelu::commands {
namespace {

// Takes the answer by value so that its content can be moved out; exactly one of resolve and
// reject is called.
void answer(const shell::Resolver& resolver, Answer result) {
  if (result.ok()) {
    resolver.resolve(std::move(result).value());
  } else {
    resolver.reject(result.take_error());
  }
}

// Runs a routine; nothing it throws gets past this point.
Answer run_guarded(const CommandEntry& entry, Call& call) {
  // A throw is turned into a failed answer, so the resolver is still called and the page hears of
  // it; on the posted path the exception would otherwise escape into the code that runs the task.
  try {
    return entry.run(call);
  } catch (const std::exception& e) {
    return fail(fmt::format("command {} failed: {}", entry.name, e.what()));
  } catch (...) {
    // Reached for thrown objects not derived from std::exception, which carry no text to pass on.
    return fail(fmt::format("command {} failed", entry.name));
  }
}

}  // namespace

// Scans the rows in order for an exact match. The pointer refers to the static table and may be
// kept; an unknown name gives nullptr.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The result says whether the name is known, not whether the command succeeded. On false the
// resolver has not been used.
bool dispatch_command(shell::App& app, shell::Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (!entry) return false;
  if (entry->kind == Kind::Sync) {
    // The resolver is called before this function returns.
    Call call{app, entry->name, invocation.window_label, invocation.args};
    answer(invocation.resolver, run_guarded(*entry, call));
    return true;
  }
  // Once the application is ending, a command not yet started does not run.
  post_while_app_runs(app, [&app, entry, label = invocation.window_label, args = std::move(invocation.args),
                            resolver = invocation.resolver] {
    // Built inside the task from the closure's own label, arguments and resolver, since the
    // invocation may be gone by the time it runs. The arguments were moved out, so nothing may
    // read them from the invocation after the post. The application is held by reference and has
    // to outlive the task.
    Call call{app, entry->name, label, args};
    answer(resolver, run_guarded(*entry, call));
  });
  return true;
}

// ---------------------------------------------------------------------------
// Argument reading

std::string describe_json_value(const Json& value) {
  // The stored JSON type decides the wording, not the numeric value: 5 is described as "integer
  // `5`", 5.0 as "floating point `5.0`".
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // Whole floats print with ".0", as the JSON reader does.
      std::string text = fmt::format("{}", d);
      // The formatter gives "5" for 5.0, which would look like an integer. Text with a point or an
      // exponent is left alone, and infinity and NaN are kept from becoming "inf.0" or "nan.0".
      if (std::isfinite(d) && text.find_first_of(".eE") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    // Dumping the string as JSON adds the quotes and escapes quotes and control characters inside
    // it.
    case Json::value_t::string: return fmt::format("string {}", Json(value.get<std::string>()).dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

void Args::refuse(const char* key, const std::string& reason) {
  // The first refusal wins, so the error names the first bad argument in the order of reading.
  if (error_) return;
  error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, call_.command, reason);
}

// A null pointer means that a refusal is already stored, so readers just return their neutral
// value. Otherwise the pointer leads into the call's arguments and is valid only as long as they
// are. A key holding an explicit null counts as present and is left to the reader to judge;
// arguments that are no object count as a missing key.
const Json* Args::required(const char* key) {
  if (error_) return nullptr;
  if (call_.args.is_object()) {
    auto found = call_.args.find(key);
    if (found != call_.args.end()) return &*found;
  }
  refuse(key, fmt::format("command {} missing required key {}", call_.command, key));
  return nullptr;
}

namespace {

// An integer value within [lo, hi], or the reader's refusal text.
template <class T>
Result<T> read_integer(const Json& v, std::string_view expected) {
  // Must come before the signed test, because the library's is_number_integer is also true for
  // unsigned values; one above the signed 64-bit maximum would then be read as negative. Numbers
  // stored as floats match neither test, so 5.0 is refused as a type error.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return Err{fmt::format("invalid value: integer `{}`, expected {}", u, expected)};
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    } else {
      // The sign is tested before the cast: -1 would become 18446744073709551615 and pass as a
      // 64-bit unsigned value.
      if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    }
    return Err{fmt::format("invalid value: integer `{}`, expected {}", i, expected)};
  }
  return Err{invalid_type(v, expected)};
}

// The bridge only ever hands over JSON text: strings in UTF-8 and finite
// numbers. A value built another way that holds anything else is refused
// rather than stored with its bytes replaced or its number turned into null.
constexpr const char* kNotUtf8 = "invalid value: a string that is not UTF-8, expected a string";

// Descends into objects and arrays and stops at the first bad string; member names are checked as
// well as values.
bool all_text_is_utf8(const Json& value) {
  if (value.is_string()) return text::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& member : value.items()) {
      if (!text::is_valid_utf8(member.key()) || !all_text_is_utf8(member.value())) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!all_text_is_utf8(element)) return false;
    }
  }
  return true;
}

// The first number in `value` that JSON text cannot hold (NaN, infinity).
std::optional<double> non_finite_number(const Json& value) {
  // Returns the number itself, not just a yes or no, so that the refusal can quote it.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return value.get<double>();
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (auto found = non_finite_number(element)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

// An empty string comes back both for a refusal and for an argument that is really empty; only the
// reader's error state tells them apart. The numeric readers use 0 and the boolean reader false in
// the same way.
std::string Args::string(const char* key) {
  const Json* v = required(key);
  if (!v) return {};
  if (!v->is_string()) {
    refuse(key, invalid_type(*v, "a string"));
    return {};
  }
  if (!all_text_is_utf8(*v)) {
    refuse(key, kNotUtf8);
    return {};
  }
  return v->get<std::string>();
}

bool Args::boolean(const char* key) {
  const Json* v = required(key);
  if (!v) return false;
  if (!v->is_boolean()) {
    refuse(key, invalid_type(*v, "a boolean"));
    return false;
  }
  return v->get<bool>();
}

double Args::number(const char* key) {
  const Json* v = required(key);
  if (!v) return 0;
  if (!v->is_number()) {
    refuse(key, invalid_type(*v, "f64"));
    return 0;
  }
  // JSON has no NaN or infinity; a value built with one is no number the
  // page could have sent.
  double number = v->get<double>();
  if (!std::isfinite(number)) {
    refuse(key, fmt::format("invalid value: floating point `{}`, expected f64", number));
    return 0;
  }
  return number;
}

std::int32_t Args::int32(const char* key) {
  const Json* v = required(key);
  if (!v) return 0;
  // The second argument is only the type name for the refusal text; the range comes from the
  // template type. Here 3000000000 is refused, while uint32 accepts it.
  auto value = read_integer<std::int32_t>(*v, "i32");
  if (!value.ok()) refuse(key, value.error());
  return value.value_or(0);
}

std::uint32_t Args::uint32(const char* key) {
  const Json* v = required(key);
  if (!v) return 0;
  auto value = read_integer<std::uint32_t>(*v, "u32");
  if (!value.ok()) refuse(key, value.error());
  return value.value_or(0u);
}

std::uint64_t Args::uint(const char* key) {
  const Json* v = required(key);
  if (!v) return 0;
  // The range is that of 64 bits unsigned on every platform, whatever the type name in the
  // message.
  auto value = read_integer<std::uint64_t>(*v, "usize");
  if (!value.ok()) refuse(key, value.error());
  return value.value_or(std::uint64_t{0});
}

// An explicit null is a valid value here, while a missing key is refused; both return null, so the
// caller has to look at the error state.
Json Args::any(const char* key) {
  const Json* v = required(key);
  if (!v) return Json();
  if (!all_text_is_utf8(*v)) {
    refuse(key, kNotUtf8);
    return Json();
  }
  if (auto number = non_finite_number(*v)) {
    refuse(key, fmt::format("invalid value: floating point `{}`, expected a JSON value", *number));
    return Json();
  }
  return *v;
}

// All or nothing: one bad element drops the pairs read before it. [["a","b"],["c"]] returns an
// empty list and refuses with "invalid length 1, expected a tuple of size 2".
std::vector<std::pair<std::string, std::string>> Args::string_pairs(const char* key) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const Json* v = required(key);
  if (!v) return pairs;
  if (!v->is_array()) {
    refuse(key, invalid_type(*v, "a sequence"));
    return pairs;
  }
  for (const auto& element : *v) {
    if (!element.is_array()) {
      refuse(key, invalid_type(element, "a tuple of size 2"));
    } else if (element.size() != 2) {
      // The size is settled before the branches below index the element, as indexing a constant
      // JSON array past its end is undefined.
      refuse(key, fmt::format("invalid length {}, expected a tuple of size 2", element.size()));
    } else if (!element[0].is_string()) {
      refuse(key, invalid_type(element[0], "a string"));
    } else if (!element[1].is_string()) {
      refuse(key, invalid_type(element[1], "a string"));
    } else if (!all_text_is_utf8(element)) {
      refuse(key, kNotUtf8);
    } else {
      pairs.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
      // Only a good pair gets past the return below; each refusing branch falls through to it.
      continue;
    }
    return {};
  }
  return pairs;
}

// A missing key, a null and arguments that are no object mean "not given" and leave no error. A
// value of the wrong type also returns nothing but stores a refusal, so an empty result alone does
// not show that the argument was left out.
std::optional<std::string> Args::optional_string(const char* key) {
  if (error_ || !call_.args.is_object()) return std::nullopt;
  auto found = call_.args.find(key);
  if (found == call_.args.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    refuse(key, invalid_type(*found, "a string"));
    return std::nullopt;
  }
  if (!all_text_is_utf8(*found)) {
    refuse(key, kNotUtf8);
    return std::nullopt;
  }
  return found->get<std::string>();
}

// Follows the same rules as optional_string. A given false stays distinct from an absent value,
// which lets the caller apply its own default.
std::optional<bool> Args::optional_boolean(const char* key) {
  if (error_ || !call_.args.is_object()) return std::nullopt;
  auto found = call_.args.find(key);
  if (found == call_.args.end() || found->is_null()) return std::nullopt;
  if (!found->is_boolean()) {
    refuse(key, invalid_type(*found, "a boolean"));
    return std::nullopt;
  }
  return found->get<bool>();
}

}  // namespace pelu::commands
