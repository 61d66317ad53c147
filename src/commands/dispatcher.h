// The command dispatcher: the one handler of the system's own commands that
// pages invoke. It finds a command by its exact name in the command table and
// runs it at once (the few synchronous commands, on the event-loop thread) or
// as a task on the async runtime (all others). Each command reads its
// arguments with `Args`, runs, and answers a JSON value or an error.
//
// Owners of commands write their routines as `CommandFn`s and list them in
// command_table.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"

namespace pelu::commands {

// The answer of a command: a JSON value, or an error value (a JSON string for
// every command but speak_text).
using Answer = Result<Json, Json>;

// Everything a command routine gets: the application, the calling window and
// the invocation's arguments.
struct Call {
  shell::App& app;
  std::string_view command;
  std::string_view window_label;
  const Json& args;
};

using CommandFn = Answer (*)(Call&);

enum class Kind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  Kind kind;
  CommandFn run;
};

// The table of every command, in the order of its sections.
std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// The shell's command handler: false when the name is not in the table.
bool dispatch_command(shell::App& app, shell::Invocation& invocation);

// Reads arguments in order; the first refusal is kept and later reads return
// defaults, so a routine reads all it needs and then checks `ok()` once.
//
//   Args a(call);
//   auto text = a.string("text");
//   auto tone = a.optional_string("tone");
//   if (!a.ok()) return a.error();
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  std::string string(const char* key);
  bool boolean(const char* key);
  double number(const char* key);
  std::int32_t int32(const char* key);
  std::uint32_t uint32(const char* key);
  std::uint64_t uint(const char* key);
  Json any(const char* key);  // required: missing is refused, null is taken
  // A list of two-string lists, [[first, second], ...].
  std::vector<std::pair<std::string, std::string>> string_pairs(const char* key);

  std::optional<std::string> optional_string(const char* key);
  std::optional<bool> optional_boolean(const char* key);

  bool ok() const { return !error_; }
  // The refusal as a command answer.
  Err<Json> error() const { return Err<Json>{Json(*error_)}; }
  const std::optional<std::string>& error_text() const { return error_; }

 private:
  // The value under `key`, or null after recording a refusal.
  const Json* required(const char* key);
  void refuse(const char* key, const std::string& reason);

  const Call& call_;
  std::optional<std::string> error_;
};

// The wording of the JSON reader for a value of the wrong type:
// "invalid type: integer `5`, expected a string".
std::string describe_json_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// Answers for routines.
inline Answer ok(Json value = nullptr) { return value; }
inline Answer fail(std::string message) { return Err<Json>{Json(std::move(message))}; }
inline Answer from_status(const Status& status) { return status.ok() ? ok() : fail(status.error()); }

}  // namespace pelu::commands
