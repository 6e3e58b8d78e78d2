// The engine catalog's connection interface over the MySQL/MariaDB client:
// the two reads a driver connection needs to implement
// engine_catalog::mysql::CatalogConnection (a text-protocol query and a
// prepared statement), each answering every row with its column names.
// Values arrive as text (NULL as the empty alternative), which the catalog's
// readers take for numbers and texts alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/engine_catalog/mysql.hpp"
#include "core/mysql/client.hpp"

namespace orvane::mysql {

// The rows of the first row set of `sql` (later results read and dropped).
runtime::Task<Result<std::vector<engine_catalog::mysql::Row>, std::string>> catalog_query(Client& client,
                                                                                          std::string sql);
// The rows of `sql` run once as a prepared statement with `params`
// (integers as numbers, texts as text, NULL; other values as their text).
runtime::Task<Result<std::vector<engine_catalog::mysql::Row>, std::string>> catalog_execute(
    Client& client, std::string sql, engine_catalog::mysql::Params params);

// The catalog interface over a client, for a driver connection that does
// not offer it itself.
class ClientCatalogConnection final : public engine_catalog::mysql::CatalogConnection {
 public:
  explicit ClientCatalogConnection(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  runtime::Task<Result<std::vector<engine_catalog::mysql::Row>, std::string>> query(std::string sql) override;
  runtime::Task<Result<std::vector<engine_catalog::mysql::Row>, std::string>> execute(
      std::string sql, engine_catalog::mysql::Params params) override;

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace orvane::mysql
