#pragma once
// The action log's lines go to the `logs` table while a test runs; the log
// store is process-wide, so a test that reads the table installs it itself
// rather than relying on a test that ran before it in the same process.

#include "veradazud_server/models/live_log.hpp"

struct LogsInTable {
  LogsInTable() {
    veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
  }
  ~LogsInTable() { veradazud_server::models::live_log::install_store({}); }
  LogsInTable(LogsInTable const&) = delete;
  LogsInTable& operator=(LogsInTable const&) = delete;
};
