// Keyboard input simulation: key events sent to the foreground application
// through the system's input injection (XTest on the desktop). The summon
// shortcut's selection grab uses it to release the modifiers the user holds
// and to send the copy chord. The program registers the real factory as
// managed state (`KeyInput`); without one the grab sends no keys.
#pragma once

#include <functional>
#include <memory>

#include "core/result.h"

namespace pelu::platform {

enum class Key { Control, Alt, Shift, Meta, C };
enum class KeyDirection { Press, Release, Click };  // Click: press then release

class KeySimulator {
 public:
  // Releases every key it pressed and has not released.
  virtual ~KeySimulator() = default;
  virtual Status send(Key key, KeyDirection direction) = 0;
};

// Makes a simulator with its default settings; any thread.
using KeySimulatorFactory = std::function<Result<std::unique_ptr<KeySimulator>>()>;

// Managed state holding the platform's factory.
struct KeyInput {
  KeySimulatorFactory make;
};

}  // namespace pelu::platform
