/*
 * Reads the Caps, Num and Scroll Lock states from the XKB named indicators of the X11 display the
 * application runs on. Without X11 support built in, or without an X11 display, it reports no
 * state at all.
 */
#include "ui/lock_keys.h"

#include <QGuiApplication>

#if defined(VORNBD_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace vorn {

std::optional<LockKeys> readLockKeys() {
#if defined(VORNBD_HAVE_X11)
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    // Looks an indicator up by name without creating the atom (the True argument). It returns
    // false when the keymap has no such indicator or XKB cannot read it, and *on is then left
    // unchanged.
    auto indicator = [display](const char* name, bool* on) {
        Atom atom = XInternAtom(display, name, True);
        if (atom == None) {
            return false;
        }
        Bool state = False;
        if (!XkbGetNamedIndicator(display, atom, nullptr, &state, nullptr, nullptr)) {
            return false;
        }
        *on = state != False;
        return true;
    };
    LockKeys keys;
    // Caps and Num are both required: if either fails, no state is reported, and the frame hides
    // all three labels.
    if (!indicator("Caps Lock", &keys.caps) || !indicator("Num Lock", &keys.num)) {
        return std::nullopt;
    }
    if (!indicator("Scroll Lock", &keys.scroll)) {
        keys.scroll = false; // many keymaps have no Scroll Lock indicator
    }
    return keys;
#else
    return std::nullopt;
#endif
}

} // namespace vorn
