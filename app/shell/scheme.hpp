/*
 * Connects the interface's scheme to WebKit and reports whether assets are embedded.
 */
#pragma once
#include <webkit2/webkit2.h>

namespace VeradAzud::shell {
void register_scheme(WebKitWebContext* context);
bool has_embedded_interface();
}  // namespace VeradAzud::shell
