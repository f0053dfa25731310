#pragma once
// Hands the database core's backup module to the start-up and to recovery
// mode: a staged restore is completed before the database opens, and the
// recovery commands list and stage backups.

#include "startup/create_dbs.hpp"

namespace VeradAzud {

// Installs the recovery commands' backup operations and gives the database
// options that complete a staged restore.
CreateDbsOptions backup_db_options();

}  // namespace VeradAzud
