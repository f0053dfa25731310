#pragma once
// Campaigns and the prepaid packages sold under them: the rules a package
// must satisfy before it is written, the reads of the package commands, the
// member shop catalogue and the telemetry snapshot, and the bulk import.
//
// A package is sellable ("live") while it is not deleted, active, not past
// its own `expires_at`, and its campaign (`campaigns.id` equal to the
// package's `campaign_id`) is not deleted, active and not past its
// `expires_at`; an `expires_at` equal to now is still live. Deletion is
// soft: rows are only ever marked, never removed.
//
// Every operation runs on the caller's locked connection. Errors are text:
// a validation code below or the database's own message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/member_list.hpp"
#include "veradazud_types/types/general/package.hpp"

// The condition that the package row `p` can be sold now: neither it nor its
// campaign is deleted, paused or past its expiry by the database's clock (a
// row expiring this second is still live). `packages.campaign_id` is text and
// `campaigns.id` an integer: the comparison gives the text numeric affinity,
// so "7" finds campaign 7. Shared by the catalogue and the sale.
#define VZ_PACKAGE_LIVE_SQL                                                                                      \
  "p.deleted = 0 AND p.active = 1 AND (p.expires_at IS NULL OR p.expires_at >= CAST(strftime('%s','now') AS "   \
  "INTEGER)) AND EXISTS (SELECT 1 FROM campaigns c WHERE c.id = p.campaign_id AND c.deleted = 0 AND c.active = " \
  "1 AND (c.expires_at IS NULL OR c.expires_at >= CAST(strftime('%s','now') AS INTEGER)))"

namespace veradazud_db::campaigns::queries {

using veradazud_types::Result;
using veradazud_types::types::general::BulkImportResult;
using veradazud_types::types::general::Campaign;
using veradazud_types::types::general::Package;

inline constexpr char INVALID_PACKAGE_BASE_QTY[] = "invalidPackageBaseQty";
inline constexpr char INVALID_PACKAGE_BONUS_QTY[] = "invalidPackageBonusQty";
inline constexpr char INVALID_PACKAGE_PRICE[] = "invalidPackagePrice";
inline constexpr char INVALID_DEVICE_SCOPE[] = "invalidDeviceScope";
inline constexpr char INVALID_VALIDITY_MODE[] = "invalidValidityMode";
inline constexpr char INVALID_NEW_MEMBER_WINDOW_DAYS[] = "invalidNewMemberWindowDays";
inline constexpr char CAMPAIGN_NAME_REQUIRED[] = "campaignNameRequired";
inline constexpr char PACKAGE_NAME_REQUIRED[] = "packageNameRequired";
inline constexpr char PACKAGE_CAMPAIGN_REQUIRED[] = "packageCampaignRequired";

// One package of the telemetry snapshot: `bonus_type` as its stored text.
struct TelemetryMinutePackageInput {
  std::int64_t base_qty = 0;
  std::string bonus_type;
  std::int64_t bonus_qty = 0;
  std::int64_t pay_price = 0;
  bool operator==(TelemetryMinutePackageInput const&) const = default;
};

// ---- the package check ---------------------------------------------------

// The first failing rule's code, in this order: `base_qty` not above 0;
// `bonus_qty` below 0; `pay_price` below 0; a present `device_scope` that is
// not exactly one of the five words; a present `validity_mode` that is not
// exactly "days" or "business_day_end"; `new_member_only` 1 without a window
// of 1 to 365 days. Name and campaign are not looked at.
[[nodiscard]] Result<void> validate_package_fields(Package const& p);

// ---- reads ---------------------------------------------------------------

// The row with that id, deleted or not; "Query returned no rows" when none.
[[nodiscard]] Result<Package> get_package(Connection& c, std::uint32_t id);
[[nodiscard]] Result<Campaign> get_campaign(Connection& c, std::uint32_t id);
// The packages not deleted whose sellability equals `sellable`, by name.
[[nodiscard]] Result<std::vector<Package>> get_packages(Connection& c, bool sellable);
// The campaigns not deleted: all of them (no filter), the live ones (true) or
// the paused and expired ones (false). Those with an end still ahead first,
// then those without one, then the expired ones, each group by end ascending.
[[nodiscard]] Result<std::vector<Campaign>> get_campaigns(Connection& c, std::optional<bool> live);

// ---- writes --------------------------------------------------------------

// Checks, normalises and inserts; the row starts active, not deleted and
// created now whatever the record says. The caller stamps `cashier_id`.
[[nodiscard]] Result<bool> create_package(Connection& c, Package const& p);
// Checks, normalises and overwrites the editable columns of row `p.id`
// (creation time, flags, cashier and the unused discount stay); an unknown or
// absent id changes nothing. Gives back the record as submitted.
[[nodiscard]] Result<Package> edit_package(Connection& c, Package const& p);
[[nodiscard]] Result<bool> create_campaign(Connection& c, Campaign const& campaign);
// Overwrites the end, name and description of row `campaign.id`.
[[nodiscard]] Result<Campaign> edit_campaign(Connection& c, Campaign const& campaign);

// Set `active` on the row with that id, deleted or not; true even when no
// row has it.
[[nodiscard]] Result<bool> pause_package(Connection& c, std::uint32_t id);
[[nodiscard]] Result<bool> resume_package(Connection& c, std::uint32_t id);
[[nodiscard]] Result<bool> pause_campaign(Connection& c, std::uint32_t id);
[[nodiscard]] Result<bool> resume_campaign(Connection& c, std::uint32_t id);

// Marks a row that is not yet deleted as deleted and inactive; whether it did.
[[nodiscard]] Result<bool> delete_package(Connection& c, std::uint32_t id);
// The same for the campaign, then for every package of it not yet deleted;
// whether the campaign row changed.
[[nodiscard]] Result<bool> delete_campaign(Connection& c, std::uint32_t id);

// ---- bulk import ---------------------------------------------------------

// Imports the list in one transaction: a row whose trimmed name is empty
// fails the whole import with "campaignNameRequired"; a row whose trimmed
// name a campaign not deleted already has is skipped; every other row is
// inserted with trimmed texts in the importer's name. All or nothing.
[[nodiscard]] Result<BulkImportResult> bulk_create_campaigns(Connection& c, std::vector<Campaign> const& campaigns,
                                                             std::optional<std::string> const& cashier_id);
// The same for packages: "packageNameRequired", "packageCampaignRequired"
// (absent or blank campaign) or the package check's code fails the import;
// a package not deleted with the trimmed name under the same campaign text
// makes a row skipped; the rest are written as create_package writes them.
[[nodiscard]] Result<BulkImportResult> bulk_create_packages(Connection& c, std::vector<Package> const& packages,
                                                            std::optional<std::string> const& cashier_id);

// ---- telemetry -----------------------------------------------------------

// Active, not deleted minute packages with a positive quantity and price, not
// past their end at `now`, usable on client PCs; by id. The campaign's state
// is not looked at.
[[nodiscard]] Result<std::vector<TelemetryMinutePackageInput>> list_telemetry_minute_package_inputs(Connection& c,
                                                                                                   std::int64_t now);

}  // namespace veradazud_db::campaigns::queries
