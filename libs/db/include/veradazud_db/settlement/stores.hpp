#pragma once
// The real order, guest-tab, membership, ledger and ticket stores behind the
// session settlement commits, each running on the commit's connection inside
// its transaction.

#include "veradazud_db/settlement/queries.hpp"

namespace veradazud_db::settlement::queries {

// Every operation of `SettlementStores` filled with its store.
SettlementStores production_settlement_stores();

}  // namespace veradazud_db::settlement::queries
