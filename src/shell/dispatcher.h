#pragma once

// The program's command handler: register `invoke_handler` as the
// application's command hook (`platform::AppHooks`). Needs in the app's managed state:
// `session::Session`, `platform::UrlOpener`, `platform::LoginStart`, `platform::GlobalShortcuts`
// and (for the tray) `platform::Trays`.
//
// For a name that is none of the sixteen it answers nothing and returns false;
// `platform::Application` then rejects the call with its own "command <name> not found".

#include "platform/app_handle.h"
#include "platform/autostart.h"
#include "platform/invocation.h"
#include "shell/args.h"
#include "shell/sync_commands.h"

namespace shell {

// GUI thread. Synchronous commands are answered before it returns; the four
// network commands decode their arguments and start here, and answer once
// their outcome arrives, holding no thread meanwhile.
bool invoke_handler(platform::AppHandle& app, const platform::Invocation& invocation,
                    const Origins& origins = Origins::from_build());

}  // namespace shell
