// Which cloud sign-in options an engine accepts. The sign-in itself (tokens,
// their cache, the providers' own tools) belongs to the cloud sign-in
// feature; this is the check that saving and listing profiles rely on.
#pragma once

#include <string_view>

#include "contracts/connection_request.hpp"
#include "core/result.hpp"

namespace orvane::cloud_auth {

// Accepts "aws-iam" where the engine allows AWS sign-in (PostgreSQL, MySQL,
// MariaDB); "entra" with source "orvane" or "azure-cli" where it allows
// Microsoft Entra (PostgreSQL, MySQL, SQL Server); "gcp-iam" with source
// "adc" or "gcloud" where it allows Google (PostgreSQL, MySQL). Anything
// else: cloud_sign_in_required "This connection's cloud sign-in isn't
// available for its engine. Edit the connection and choose another way to
// sign in.".
Status<> check_options(std::string_view engine, const contracts::CloudAuthOptions& options);

}  // namespace orvane::cloud_auth
