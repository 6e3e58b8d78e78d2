// The SQL editor's authorizer: what a statement typed into a SQLite editor
// may do. SQLite asks it about every action while it compiles a statement;
// a denied action makes the compile fail with SQLite's authorization error.
//
// Every editor denies ATTACH and DETACH, the pragmas outside a short list of
// catalog reads, and the functions that reach files, extensions or keys
// (readfile, writefile, load_extension, fts3_tokenizer, sqlcipher_export).
// A read-only editor (a locked profile) also denies every write action; it
// may read "query_only" and set it on (never off), so a run can confirm the
// connection is still read-only.
#pragma once

struct sqlite3;

namespace orvane::sqlite_sql {

enum class Decision { allow, deny };

// The rules for one action. `action` is SQLite's action code; `first` and
// `second` are its first two detail arguments (either may be null).
Decision authorize(int action, const char* first, const char* second, bool read_only);

// The rules the completion read runs under: a read-only editor also lets
// insert, update and delete through (SQLite's own catalog pragmas may ask),
// otherwise as authorize.
Decision authorize_completion(int action, const char* first, const char* second, bool read_only);

// The rules a plain VACUUM runs under: SQLite copies the database through a
// private temporary database that it attaches under the empty file name, so
// a writable editor lets that one ATTACH through; otherwise as authorize.
// (VACUUM INTO names a file and is refused before it runs.)
Decision authorize_vacuum(int action, const char* first, const char* second, bool read_only);

// Which rules an installed authorizer applies.
enum class Rules {
  session,     // authorize with the editor's read-only flag
  writable,    // authorize as on a writable editor
  completion,  // authorize_completion with the editor's read-only flag
  vacuum,      // authorize_vacuum with the editor's read-only flag
};

// Installs the authorizer with `rules` on `handle`; false when SQLite
// refused it.
bool install_authorizer(sqlite3* handle, bool read_only, Rules rules = Rules::session);

// Switches the rules for the life of this object, then puts the session
// rules back. The caller holds the connection for that long.
class RulesFor {
 public:
  RulesFor(sqlite3* handle, bool read_only, Rules rules);
  ~RulesFor();
  RulesFor(const RulesFor&) = delete;
  RulesFor& operator=(const RulesFor&) = delete;
  // Whether both switches were accepted.
  bool ok() const { return ok_; }

 private:
  sqlite3* handle_;
  bool read_only_;
  bool ok_;
};

}  // namespace orvane::sqlite_sql
