#pragma once
// The pairing setup window: while the cafe is being set up for the first
// time (from the first administrator's creation to the first cashier sign-in)
// the pairing commands run without a signed-in cashier. Never persisted.

namespace veradazud_server::models::pairing {

void open_setup_window();
// Logs only when the window was open.
void close_setup_window();
bool setup_window_open();

}  // namespace veradazud_server::models::pairing
