/*
 * Drives an X11 key grab against a private Xvfb server and checks registration, conflicts with
 * another client, and delivery of presses and releases. In the fixture's tests the grab's handler
 * appends to a list under a mutex, and a test that expects keys blocks on the condition variable
 * until enough entries have come. A second, plain Xlib connection plays the other program, while
 * xdotool types the keys. The last test names a display that cannot be opened and needs no server.
 */
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// And Status, which would rename base::Status.
#undef Status

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/key_grab.h"
#include "support/xvfb_display.h"

namespace {

using namespace std::chrono_literals;

// The other client's side of the tests spells the same combination ControlMask | Mod1Mask with
// XK_space.
const platform::Shortcut kCtrlAltSpace{platform::kControl | platform::kAlt, platform::Key::Space};

// Each test declares its grab as a local, so the grab is gone before the list, the mutex and the
// server here are destroyed.
struct KeyGrab : ::testing::Test {
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the server is not asked for and the test body does not
    // run.
    if (!testing_support::XvfbDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb.ready());
  }

  // The test thread sleeps in wait_for without handling X events, so this has to come from another
  // thread; hence the lock.
  void record(const platform::Shortcut&, platform::ShortcutState state) {
    std::lock_guard lock(mutex);
    states.push_back(state == platform::ShortcutState::Pressed ? "pressed" : "released");
    changed.notify_all();
  }
  // True once at least `count` entries are there, false after 10 s. Surplus entries do not show
  // here, so tests compare the list or its size afterwards.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return states.size() >= count; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return states;
  }
  // xdotool sends through XTest, which passes through the server's passive grabs.
  int xdotool(const std::string& keys) {
    // The DISPLAY prefix holds for this one command, so the keys go to the private server and not
    // to the desktop of whoever runs the tests.
    std::string command = "DISPLAY=" + xvfb.name() + " xdotool " + keys + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  testing_support::XvfbDisplay xvfb;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> states;
};

TEST_F(KeyGrab, RegistersOnceAndUnregistersOnce) {
  platform::X11KeyGrab grab([this](auto& s, auto st) { record(s, st); }, xvfb.name().c_str());
  ASSERT_TRUE(grab.connected());
  EXPECT_FALSE(grab.unregister_shortcut(kCtrlAltSpace));
  EXPECT_TRUE(grab.register_shortcut(kCtrlAltSpace));
  EXPECT_TRUE(grab.is_registered(kCtrlAltSpace));
  // The refused second registration must leave the first one in place: the unregistering below
  // still succeeds.
  EXPECT_FALSE(grab.register_shortcut(kCtrlAltSpace));
  EXPECT_TRUE(grab.unregister_shortcut(kCtrlAltSpace));
  EXPECT_FALSE(grab.is_registered(kCtrlAltSpace));
  EXPECT_FALSE(grab.unregister_shortcut(kCtrlAltSpace));
  EXPECT_TRUE(grab.register_shortcut(kCtrlAltSpace));
}

TEST_F(KeyGrab, ACombinationHeldByAnotherClientIsAFailure) {
  Display* other = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(other, nullptr);
  KeyCode space = XKeysymToKeycode(other, XK_space);
  // Only the NumLock variant: one refused combination must fail the whole registration.
  XGrabKey(other, space, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests. Without the sync the grab below, on its own connection, could reach the
  // server first and win.
  XSync(other, False);

  platform::X11KeyGrab grab([this](auto& s, auto st) { record(s, st); }, xvfb.name().c_str());
  const base::Status registered = grab.register_shortcut(kCtrlAltSpace);
  EXPECT_FALSE(registered);
  EXPECT_EQ(registered.error(), "another program holds the shortcut");
  EXPECT_FALSE(grab.is_registered(kCtrlAltSpace));

  // The combinations we did get were let go: the other client can take them all now.
  XUngrabKey(other, space, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(other));
  // The server must have dropped the other client's grab before the same object tries again.
  XSync(other, False);
  EXPECT_TRUE(grab.register_shortcut(kCtrlAltSpace));
  XCloseDisplay(other);
}

// A lock key on another modifier than NumLock's and CapsLock's (ScrollLock on
// Mod3 here) is grabbed with, in every combination with the others.
TEST_F(KeyGrab, EveryLockModifierOfTheKeyboardMapIsGrabbedWith) {
  Display* other = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(other, nullptr);
  KeyCode scroll = XKeysymToKeycode(other, XK_Scroll_Lock);
  ASSERT_NE(scroll, 0);
  XModifierKeymap* map = XGetModifierMapping(other);
  // The call may return a newly allocated map, so the result replaces the pointer that is set and
  // freed below.
  map = XInsertModifiermapEntry(map, scroll, Mod3MapIndex);
  ASSERT_EQ(XSetModifierMapping(other, map), MappingSuccess);
  XFreeModifiermap(map);
  XSync(other, False);

  // Created after the keyboard map was changed, so ScrollLock already sits on Mod3 when the grab
  // first looks.
  platform::X11KeyGrab grab([this](auto& s, auto st) { record(s, st); }, xvfb.name().c_str());
  ASSERT_TRUE(grab.register_shortcut(kCtrlAltSpace));
  KeyCode space = XKeysymToKeycode(other, XK_space);
  // A failure prints the mask as a number: 32 is Mod3 alone, 48 adds Mod2 (16), 50 adds Lock (2)
  // as well.
  for (unsigned locks : {Mod3Mask, Mod3Mask | Mod2Mask, Mod3Mask | LockMask | Mod2Mask}) {
    // Taken already: the other client's grab of the same combination fails.
    bool refused = false;
    // Xlib takes a plain function pointer, so the handler cannot capture `refused`; it reaches the
    // current round's flag through this static pointer.
    static bool* flag;
    flag = &refused;
    XErrorHandler previous = XSetErrorHandler(+[](Display*, XErrorEvent* event) {
      if (event->error_code == BadAccess) *flag = true;
      return 0;
    });
    XGrabKey(other, space, ControlMask | Mod1Mask | locks, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // X errors arrive asynchronously. The sync brings BadAccess in while the handler above is
    // installed; later it would meet the previous one.
    XSync(other, False);
    XSetErrorHandler(previous);
    EXPECT_TRUE(refused) << "not grabbed with the locks " << locks;
  }
  XCloseDisplay(other);
}

TEST_F(KeyGrab, PressAndReleaseReachTheHandlerOnce) {
  platform::X11KeyGrab grab([this](auto& s, auto st) { record(s, st); }, xvfb.name().c_str());
  ASSERT_TRUE(grab.register_shortcut(kCtrlAltSpace));
  ASSERT_EQ(xdotool("key ctrl+alt+space"), 0);
  ASSERT_TRUE(wait_for(2));
  // Held past the (shortened) repeat delay, the key repeats: still reported once.
  Display* other = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(other, nullptr);
  XkbSetAutoRepeatRate(other, XkbUseCoreKbd, 50, 20);
  XSync(other, False);
  // Half a second with a 50 ms delay and a 20 ms interval gives some 22 repeats, yet only one
  // press and one release may be added, taking the count from 2 to 4.
  ASSERT_EQ(xdotool("keydown ctrl+alt+space sleep 0.5 keyup space keyup alt keyup ctrl"), 0);
  XCloseDisplay(other);
  ASSERT_TRUE(wait_for(4));
  ASSERT_EQ(xdotool("key ctrl+alt+space"), 0);
  ASSERT_TRUE(wait_for(6));
  EXPECT_EQ(seen(), (std::vector<std::string>{"pressed", "released", "pressed", "released",
                                              "pressed", "released"}));

  // Without the modifiers, or after unregistering, nothing arrives.
  ASSERT_TRUE(grab.unregister_shortcut(kCtrlAltSpace));
  ASSERT_EQ(xdotool("key ctrl+alt+space"), 0);
  ASSERT_TRUE(grab.register_shortcut(kCtrlAltSpace));
  ASSERT_EQ(xdotool("key space key ctrl+space key alt+space key ctrl+alt+space"), 0);
  ASSERT_TRUE(wait_for(8));
  // Six entries from before plus one press and release of the full combination make 8; the three
  // incomplete ones add nothing.
  EXPECT_EQ(seen().size(), 8u);
}

// No key can arrive without a connection, so a null handler will do. Registering must report
// failure instead of crashing.
TEST(KeyGrabWithoutDisplay, EveryRegistrationFails) {
  platform::X11KeyGrab grab(nullptr, ":987654");
  EXPECT_FALSE(grab.connected());
  EXPECT_FALSE(grab.register_shortcut(kCtrlAltSpace));
  EXPECT_FALSE(grab.unregister_shortcut(kCtrlAltSpace));
}

}  // namespace
