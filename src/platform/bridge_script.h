#pragma once

namespace platform {

// Name of the isolated script world that alone may post to the native side.
inline constexpr const char* kBridgeWorld = "tolvera-bridge";
inline constexpr const char* kBridgeHandler = "bridge";

// bridge_isolated.js, compiled in: runs in the isolated world and relays page
// requests to the native handler and native events back to the page.
extern const char kIsolatedScript[];
// bridge_page.js, compiled in: runs in the page world and defines the bridge's
// global object the pages talk to.
extern const char kPageScript[];

}  // namespace platform
