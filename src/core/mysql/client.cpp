// Placeholder bodies until the Connector/C client is written: every
// operation fails as a client error.
#include "core/mysql/client.hpp"

namespace orvane::mysql {

namespace {
MysqlDriverError not_built() { return MysqlDriverError{2006, "HY000", {}}; }
}  // namespace

struct Client::State {};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>> Client::connect(ClientOptions) {
  co_return fail(not_built());
}
std::uint64_t Client::thread_id() const { return 0; }
std::string Client::server_version() const { return {}; }
std::uint16_t Client::server_status() const { return 0; }
ClientTlsFacts Client::tls() const { return {}; }
bool Client::broken() const { return true; }
runtime::Task<Result<ResultHead, MysqlDriverError>> Client::query(std::string) { co_return fail(not_built()); }
runtime::Task<Result<std::optional<RowView>, MysqlDriverError>> Client::next_row() { co_return fail(not_built()); }
runtime::Task<Result<std::optional<ResultHead>, MysqlDriverError>> Client::next_result() {
  co_return fail(not_built());
}
std::uint32_t Client::warning_count() const { return 0; }
runtime::Task<Result<std::vector<TextRow>, MysqlDriverError>> Client::query_rows(std::string) {
  co_return fail(not_built());
}
runtime::Task<Result<ResultHead, MysqlDriverError>> Client::execute(std::string) { co_return fail(not_built()); }
runtime::Task<Result<PreparedRun, MysqlDriverError>> Client::run_prepared(std::string, std::vector<ClientParam>) {
  co_return fail(not_built());
}
runtime::Task<Status<MysqlDriverError>> Client::ping() { co_return fail(not_built()); }
runtime::Task<void> Client::close_politely(std::chrono::milliseconds) { co_return; }
void Client::close() {}

}  // namespace orvane::mysql
