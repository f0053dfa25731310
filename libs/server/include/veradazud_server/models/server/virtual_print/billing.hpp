#pragma once
// Billing a print: the member's paid wallet first (with its ledger row), then
// the prepaid time of the station's running session, and the rest as an
// open order of kind "print". Every step is kept in the job's `print_jobs`
// row, so a billing run again after an error or a restart never draws the
// wallet or the prepaid time twice and never writes a second order. Used by
// the virtual printer (a printed job) and by the station print reports.
// Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_virtual_print/env.hpp"

namespace veradazud_server::models::server {

// Where the order for the rest of a bill is put.
enum class OrderPlace : std::uint8_t {
  // On the station while the bill's session still runs there, else on no
  // station with the note ending " session_ended" (a virtual print job).
  WhileSessionRuns,
  // On the station (a report that named no session or the running one).
  Station,
  // On no station, the note ending " session_ended" (a report of a
  // session that has ended).
  Ended,
};

// One print to bill, however it was reported.
struct PrintBill {
  std::string row_key;     // `print_jobs.job_id`
  std::string wallet_key;  // reference of the wallet draw
  std::string mac;
  std::optional<std::string> member_id;
  std::optional<std::string> session_id;  // prepaid time is taken only from this session
  std::string document;                   // at most 200 characters
  std::int64_t color_pages = 0;
  std::int64_t bw_pages = 0;
  std::int64_t amount = 0;
  std::string note;
  std::string currency;
  double vat = 0;  // fraction
  OrderPlace place = OrderPlace::WhileSessionRuns;
};

inline constexpr std::size_t PRINT_DOCUMENT_CHARS = 200;

// Held while one job's charge runs in this process: a second charge of the
// same key is refused until the first is over, or both would bill what is
// left.
class ChargeClaim {
 public:
  explicit ChargeClaim(std::string key);
  ChargeClaim(ChargeClaim const&) = delete;
  ChargeClaim& operator=(ChargeClaim const&) = delete;
  ~ChargeClaim();
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};
// `pricing.vat` percent as a fraction, 0 below 1.
double vat_fraction(std::int64_t vat_percent);

boost::asio::awaitable<veradazud_types::Result<veradazud_virtual_print::BillOutcome>> bill_print(ServerHandle server,
                                                                                                 PrintBill bill);

// A printed virtual print job, billed once by its billing id.
boost::asio::awaitable<veradazud_types::Result<veradazud_virtual_print::BillOutcome>> bill_virtual_print(
    ServerHandle server, veradazud_virtual_print::Charge charge);

}  // namespace veradazud_server::models::server
