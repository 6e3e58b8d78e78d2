// The engine table of cloud sign-in providers.
#include "core/cloud_auth/options.hpp"

namespace orvane::cloud_auth {

Status<> check_options(std::string_view engine, const contracts::CloudAuthOptions& options) {
  const bool aws = engine == "postgresql" || engine == "mysql" || engine == "mariadb";
  const bool entra = engine == "postgresql" || engine == "mysql" || engine == "sqlserver";
  const bool google = engine == "postgresql" || engine == "mysql";
  const std::string& provider = options.provider;
  const std::string& source = options.source;
  bool accepted = false;
  if (provider == "aws-iam") {
    accepted = aws;
  } else if (provider == "entra") {
    accepted = entra && (source == "orvane" || source == "azure-cli");
  } else if (provider == "gcp-iam") {
    accepted = google && (source == "adc" || source == "gcloud");
  }
  if (accepted) return ok();
  return fail(CommandError(CommandErrorCode::cloud_sign_in_required,
                           "This connection's cloud sign-in isn't available for its engine. Edit the connection and "
                           "choose another way to sign in."));
}

}  // namespace orvane::cloud_auth
