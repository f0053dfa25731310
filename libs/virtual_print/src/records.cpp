/*
 * Makes the text forms used for jobs, print errors and stored stages. billing_id and job_key join
 * the same two parts differently: M and J give "vprint:M:J" for charges and "M|J" as the key in
 * memory. Stages go to text and back through one set of words.
 */
#include "veradazud_virtual_print/env.hpp"

namespace veradazud_virtual_print {

std::string billing_id(std::string_view mac, std::string_view job_id) {
  std::string out = "vprint:";
  out += mac;
  out += ':';
  out += job_id;
  return out;
}

std::string job_key(std::string_view mac, std::string_view job_id) {
  std::string out(mac);
  out += '|';
  out += job_id;
  return out;
}

std::string PrintOutcomeError::display() const {
  switch (kind) {
    case Kind::Cancelled: return "cancelled: " + text;
    case Kind::Failed: return "failed: " + text;
    case Kind::Uncertain: break;
  }
  return "outcome unknown: " + text;
}

std::string_view stage_text(DurableStage s) {
  switch (s) {
    case DurableStage::Submitted: return "submitted";
    case DurableStage::Printed: return "printed";
    case DurableStage::Billed: return "billed";
    case DurableStage::Failed: return "failed";
    case DurableStage::Uncertain: break;
  }
  return "uncertain";
}

// Compares with stage_text for each stage, so both directions stay in step. Unknown text gives
// nullopt, not a default stage.
std::optional<DurableStage> stage_from_text(std::string_view s) {
  for (auto st : {DurableStage::Submitted, DurableStage::Printed, DurableStage::Billed, DurableStage::Failed,
                  DurableStage::Uncertain})
    if (stage_text(st) == s) return st;
  return std::nullopt;
}

}  // namespace veradazud_virtual_print
