// How the desktop backend fits a window to the screen: a window is never
// taller than the work area of the monitor it is on (the monitor without its
// panels and docks), and when the shell itself shows or sizes a window that
// would run over that area's top or bottom edge, the window moves inside.
// Sizes the program asks for hold wherever the work area is large enough.
// Pure rules on the shell's monitor records, kept apart from GTK so that
// tests can give them any screens; all values are desktop pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/shell.h"

namespace pelu::shell::gtk {

// The monitor a window's frame is on: the one it overlaps most; one it does
// not overlap at all (not placed yet, or off every screen) is on the monitor
// nearest to its centre. None without monitors.
std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const PhysicalRect& frame);

// The heights of a window: its own and the least and greatest its geometry
// allows.
struct HeightRange {
  std::uint32_t height = 0;
  std::optional<std::uint32_t> min, max;
  bool operator==(const HeightRange&) const = default;
};

// The window's height within its own least and greatest, then each of the
// three no more than the height of the monitor's work area (its whole area
// when it publishes no work area).
HeightRange fit_heights(HeightRange wanted, const Monitor& monitor);

// The top edge of a frame of `height` that starts at `top`, moved as little
// as it takes to lie between the work area's top and bottom edges (at the top
// edge when it is taller than the area).
std::int32_t fit_top(std::int32_t top, std::uint32_t height, const Monitor& monitor);

}  // namespace pelu::shell::gtk
