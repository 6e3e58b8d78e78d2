#include "core/write_journal/run_capture.hpp"

namespace orvane::write_journal {

runtime::Task<Result<std::vector<JournalRow>, std::string>> CascadeCapture::read_updates(
    postgres_wire::Client& /*client*/) const {
  co_return std::vector<JournalRow>();
}

}  // namespace orvane::write_journal

namespace orvane::capture_postgres {

runtime::Task<void> StatementCapture::cancel(postgres_wire::Client& /*client*/) { co_return; }
runtime::Task<void> StatementCapture::finish(postgres_wire::Client& /*client*/) { co_return; }

StatementCapture begin_statement(connections::EditorRunCapture* /*run*/, std::size_t /*index*/,
                                 postgres_wire::Client& /*client*/, const PreparedSqlInternalStatement& /*statement*/,
                                 bool /*applies*/) {
  return StatementCapture();
}

runtime::Task<void> abandon(connections::EditorRunCapture& /*run*/, postgres_wire::Client& /*client*/,
                            bool /*failed*/) {
  co_return;
}

}  // namespace orvane::capture_postgres
