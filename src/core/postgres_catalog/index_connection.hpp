// The dedicated connection of an index job: opened from the saved profile
// while the job's first phase runs on the session's own client, so the
// later phases do not queue behind (or in front of) the session's work.
#pragma once

#include <optional>

#include "core/postgres_catalog/index.hpp"

namespace orvane::profiles {
struct SavedProfile;
}
namespace orvane::connections {
class LiveSession;
}

namespace orvane::postgres_catalog {

// Nothing for a profile that connects through an SSH tunnel (its jobs run on
// the session's client). Otherwise a future that opens a new connection as
// any connection of the profile is opened (read-only when the profile is
// locked) and repeats the search-path statement last applied to the session,
// if any; empty when either fails. The connection is never registered.
std::optional<IndexConnectionFuture> catalog_index_connection(const profiles::SavedProfile& profile,
                                                              connections::LiveSession& session);

}  // namespace orvane::postgres_catalog
