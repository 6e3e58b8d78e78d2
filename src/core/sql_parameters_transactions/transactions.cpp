// The SQL Server transaction balance check. See transactions.hpp.
//
// A statement's text is read into tokens (words, symbols, quoted items), the
// transaction statements among them become items, grouped as top level or
// inside TRY/CATCH pairs, and the items are judged:
//
//   top level      a straight-line balance walk (BEGIN ... COMMIT/ROLLBACK)
//   TRY ... CATCH  the TRY block balances on its own; the CATCH block begins
//                  by rolling back and never begins or commits
//
// Anything else that touches transactions (branches around them, nesting,
// transaction statements both inside and outside TRY/CATCH) is reported.
#include "core/sql_parameters_transactions/transactions.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace orvane::sql_parameters {

namespace {

constexpr std::string_view kPrefix =
    "SQL Server runs a statement with query parameters through sp_executesql, which fails (error 266) when the "
    "statement ends with more or fewer open transactions than it started with, leaving its transaction open or a "
    "COMMIT already done. ";
constexpr std::string_view kSuffix =
    " Run the transaction statements on their own (select them, or end the batch with GO), or write BEGIN "
    "TRANSACTION \u2026 COMMIT in straight-line code, or inside BEGIN TRY with ROLLBACK first in BEGIN CATCH.";

constexpr std::string_view kImplicit =
    "It sets IMPLICIT_TRANSACTIONS, so its statements open transactions of their own.";
constexpr std::string_view kNested =
    "Its transaction statements sit in nested TRY/CATCH blocks, or both inside and outside them, which Orvane "
    "doesn't follow.";
constexpr std::string_view kSomePaths =
    "A BEGIN TRANSACTION, COMMIT or ROLLBACK here runs only on some paths (IF, ELSE, WHILE, GOTO, RETURN, BREAK, "
    "CONTINUE or THROW), so Orvane can't tell that the transaction always ends.";
constexpr std::string_view kCatchBeginsOrCommits = "Its BEGIN CATCH begins or commits a transaction.";
constexpr std::string_view kCatchNoRollback =
    "Its BEGIN CATCH doesn't start by rolling back the transaction its BEGIN TRY began (ROLLBACK, or IF "
    "@@TRANCOUNT > 0 ROLLBACK).";
constexpr std::string_view kNotBegun = "This statement commits or rolls back a transaction it didn't begin.";
constexpr std::string_view kNotEnded = "This statement begins a transaction it doesn't always commit or roll back.";

enum class TokenKind { word, symbol, quoted };
struct CheckToken {
  TokenKind kind = TokenKind::symbol;
  std::string word;  // upper-cased, for words
  char symbol = 0;   // for symbols
};

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '$' ||
         c == '@' || c == '_' || c >= 0x80;
}

std::vector<CheckToken> check_tokens(std::string_view text) {
  std::vector<CheckToken> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      ++pos;
    } else if (text.substr(pos, 2) == "--") {
      const std::size_t line_end = text.find('\n', pos);
      if (line_end == std::string_view::npos) break;
      pos = line_end + 1;
    } else if (text.substr(pos, 2) == "/*") {
      std::size_t depth = 1;
      pos += 2;
      while (pos + 1 < text.size() && depth > 0) {
        if (text[pos] == '/' && text[pos + 1] == '*') {
          ++depth;
          pos += 2;
        } else if (text[pos] == '*' && text[pos + 1] == '/') {
          --depth;
          pos += 2;
        } else {
          ++pos;
        }
      }
      if (depth > 0) break;  // unterminated: the scan ends
    } else if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == close) {
          if (pos + 1 < text.size() && text[pos + 1] == close) {
            pos += 2;
            continue;
          }
          break;
        }
        ++pos;
      }
      pos = std::min(pos + 1, text.size());
      tokens.push_back({TokenKind::quoted, {}, 0});
    } else if (is_word_byte(c)) {
      std::string word;
      while (pos < text.size() && is_word_byte(static_cast<unsigned char>(text[pos]))) {
        char byte = text[pos++];
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
        word += byte;
      }
      tokens.push_back({TokenKind::word, std::move(word), 0});
    } else {
      tokens.push_back({TokenKind::symbol, {}, static_cast<char>(c)});
      ++pos;
    }
  }
  return tokens;
}

enum class Item { begin, commit, rollback, guarded_rollback, branch, throw_ };

struct Pair {
  std::vector<Item> try_items;
  std::vector<Item> catch_items;
};

struct OpenBlock {
  bool is_try = true;
  std::optional<std::size_t> pair;  // none for a CATCH with no TRY before it
};

struct Listing {
  std::vector<Item> top_level;
  std::vector<Pair> pairs;
  bool nesting = false;
};

class Lister {
 public:
  explicit Lister(const std::vector<CheckToken>& tokens) : tokens_(tokens) {}

  Listing run() {
    std::size_t pos = 0;
    while (pos < tokens_.size()) pos += step(pos);
    return std::move(listing_);
  }

 private:
  bool word_at(std::size_t pos, std::string_view word) const {
    return pos < tokens_.size() && tokens_[pos].kind == TokenKind::word && tokens_[pos].word == word;
  }
  bool symbol_at(std::size_t pos, char symbol) const {
    return pos < tokens_.size() && tokens_[pos].kind == TokenKind::symbol && tokens_[pos].symbol == symbol;
  }
  bool is_word(std::size_t pos) const { return pos < tokens_.size() && tokens_[pos].kind == TokenKind::word; }
  bool tran_at(std::size_t pos) const { return word_at(pos, "TRANSACTION") || word_at(pos, "TRAN"); }

  void add(Item item) {
    if (open_.empty()) {
      listing_.top_level.push_back(item);
      return;
    }
    const OpenBlock& block = open_.back();
    if (!block.pair) {
      listing_.nesting = true;
      return;
    }
    Pair& pair = listing_.pairs[*block.pair];
    (block.is_try ? pair.try_items : pair.catch_items).push_back(item);
  }

  void open(OpenBlock block) {
    if (!open_.empty()) listing_.nesting = true;
    open_.push_back(block);
  }

  // Handles the token at `pos`; answers how many tokens it consumed.
  std::size_t step(std::size_t pos) {
    if (tokens_[pos].kind != TokenKind::word) return 1;
    const std::string& word = tokens_[pos].word;
    if (word == "IF") {
      if (word_at(pos + 1, "@@TRANCOUNT") && symbol_at(pos + 2, '>') && word_at(pos + 3, "0") &&
          word_at(pos + 4, "ROLLBACK")) {
        add(Item::guarded_rollback);
        return 5;
      }
      if (word_at(pos + 1, "XACT_STATE") && symbol_at(pos + 2, '(') && symbol_at(pos + 3, ')') &&
          ((symbol_at(pos + 4, '<') && symbol_at(pos + 5, '>')) || (symbol_at(pos + 4, '!') && symbol_at(pos + 5, '='))) &&
          word_at(pos + 6, "0") && word_at(pos + 7, "ROLLBACK")) {
        add(Item::guarded_rollback);
        return 8;
      }
      add(Item::branch);
      return 1;
    }
    if (word == "ELSE" || word == "GOTO" || word == "WHILE" || word == "BREAK" || word == "RETURN" ||
        word == "CONTINUE") {
      add(Item::branch);
      return 1;
    }
    if (word == "THROW") {
      add(Item::throw_);
      return 1;
    }
    if (word == "COMMIT") {
      add(Item::commit);
      return 1;
    }
    if (word == "ROLLBACK") {
      if (tran_at(pos + 1) && !variable_name_ && is_word(pos + 2) && savepoints_.contains(tokens_[pos + 2].word) &&
          !transaction_names_.contains(tokens_[pos + 2].word))
        return 3;  // a rollback to a savepoint
      add(Item::rollback);
      return 1;
    }
    if (word == "SAVE") {
      if (!tran_at(pos + 1)) return 1;
      if (is_word(pos + 2) && !tokens_[pos + 2].word.starts_with('@')) savepoints_.insert(tokens_[pos + 2].word);
      return 3;
    }
    if (word == "BEGIN") {
      if (word_at(pos + 1, "TRY")) {
        listing_.pairs.emplace_back();
        open({true, listing_.pairs.size() - 1});
        return 2;
      }
      if (word_at(pos + 1, "CATCH")) {
        std::optional<std::size_t> pair;
        if (!listing_.pairs.empty()) pair = listing_.pairs.size() - 1;
        open({false, pair});
        return 2;
      }
      if (tran_at(pos + 1)) {
        add(Item::begin);
        if (is_word(pos + 2)) {
          if (tokens_[pos + 2].word.starts_with('@')) {
            variable_name_ = true;
          } else {
            transaction_names_.insert(tokens_[pos + 2].word);
          }
        }
        return 2;
      }
      if (word_at(pos + 1, "DISTRIBUTED")) {
        add(Item::begin);
        return 2;
      }
      return 1;
    }
    if (word == "END") {
      if (word_at(pos + 1, "TRY") || word_at(pos + 1, "CATCH")) {
        if (!open_.empty()) open_.pop_back();
        return 2;
      }
      return 1;
    }
    return 1;
  }

  const std::vector<CheckToken>& tokens_;
  Listing listing_;
  std::vector<OpenBlock> open_;
  std::set<std::string> savepoints_;
  std::set<std::string> transaction_names_;
  bool variable_name_ = false;
};

bool is_transaction_item(Item item) {
  return item == Item::begin || item == Item::commit || item == Item::rollback || item == Item::guarded_rollback;
}
bool holds_transaction_item(const std::vector<Item>& items) {
  return std::any_of(items.begin(), items.end(), is_transaction_item);
}
bool holds(const std::vector<Item>& items, Item wanted) {
  return std::find(items.begin(), items.end(), wanted) != items.end();
}

std::optional<std::string_view> balance_walk(const std::vector<Item>& items) {
  std::size_t open = 0;
  for (Item item : items) {
    if (item == Item::begin) {
      ++open;
    } else if (item == Item::commit) {
      if (open == 0) return kNotBegun;
      --open;
    } else if (item == Item::rollback) {
      if (open == 0) return kNotBegun;
      open = 0;
    }
  }
  if (open > 0) return kNotEnded;
  return std::nullopt;
}

std::optional<std::string_view> evaluate(const Listing& listing) {
  if (holds_transaction_item(listing.top_level)) {
    if (!listing.pairs.empty()) return kNested;
    if (holds(listing.top_level, Item::guarded_rollback) || holds(listing.top_level, Item::branch) ||
        holds(listing.top_level, Item::throw_))
      return kSomePaths;
    return balance_walk(listing.top_level);
  }
  const bool pair_has_transaction = std::any_of(listing.pairs.begin(), listing.pairs.end(), [](const Pair& pair) {
    return holds_transaction_item(pair.try_items) || holds_transaction_item(pair.catch_items);
  });
  if (!pair_has_transaction) return std::nullopt;
  if (listing.nesting) return kNested;
  for (const Pair& pair : listing.pairs) {
    std::vector<Item> try_items;
    std::copy_if(pair.try_items.begin(), pair.try_items.end(), std::back_inserter(try_items),
                 [](Item item) { return item != Item::throw_; });
    if (holds_transaction_item(try_items)) {
      if (holds(try_items, Item::guarded_rollback) || holds(try_items, Item::branch)) return kSomePaths;
      if (auto problem = balance_walk(try_items)) return problem;
    }
    if (holds(pair.catch_items, Item::begin) || holds(pair.catch_items, Item::commit)) return kCatchBeginsOrCommits;
    if (holds(pair.try_items, Item::begin)) {
      if (pair.catch_items.empty() ||
          (pair.catch_items.front() != Item::rollback && pair.catch_items.front() != Item::guarded_rollback))
        return kCatchNoRollback;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace transactions {

std::optional<std::string> reason(std::string_view statement) {
  const std::vector<CheckToken> tokens = check_tokens(statement);
  for (const CheckToken& token : tokens)
    if (token.kind == TokenKind::word && token.word == "IMPLICIT_TRANSACTIONS") return std::string(kImplicit);
  if (auto problem = evaluate(Lister(tokens).run())) return std::string(*problem);
  return std::nullopt;
}

}  // namespace transactions

std::optional<std::string> sqlserver_parameter_problem(const std::vector<PreparedSqlInternalStatement>& statements) {
  for (const PreparedSqlInternalStatement& statement : statements) {
    if (statement.placeholders.empty()) continue;
    if (auto problem = transactions::reason(statement.text))
      return std::string(kPrefix) + *problem + std::string(kSuffix);
  }
  return std::nullopt;
}

}  // namespace orvane::sql_parameters
