// Reading one member out of a JSON secret without leaving copies of it
// behind. A general JSON reader keeps the text of every token in its own
// buffers, which it frees without wiping; this one walks the document in
// place, checks that all of it is valid JSON (RFC 8259), and writes only the
// wanted value, decoded, into a Secret.
#pragma once

#include <optional>
#include <string_view>

#include "core/secret/secret.hpp"

namespace orvane::connection_security::secret_source {

struct JsonMember {
  // Whether the whole text is one valid JSON document.
  bool valid = false;
  // The member `key` of the top-level object when it is a string (its
  // decoded text) or a number (its text as written); absent when the
  // document is not an object, lacks the key, or the value is of another
  // kind. Of repeated keys the last one counts.
  std::optional<Secret> value;
};

JsonMember read_json_member(std::string_view document, std::string_view key);

}  // namespace orvane::connection_security::secret_source
