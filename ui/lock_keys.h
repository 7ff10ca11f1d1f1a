// The state of the lock keys, where the platform tells it (X11: the XKB indicators).
#pragma once

#include <optional>

namespace vorn {

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// Nothing where the state cannot be read (offscreen, Wayland, no XKB).
std::optional<LockKeys> readLockKeys();

} // namespace vorn
