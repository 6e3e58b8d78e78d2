// Texts of the journal's enumerations and the tolerant reader of stored flags.
#include "contracts/write_journal.hpp"

#include <array>

namespace orvane::contracts {
namespace {

constexpr std::array<std::string_view, 5> kSourceTexts = {"grid", "editor", "revert", "agent", "dataSync"};
constexpr std::array<std::string_view, 7> kStateTexts = {"pending",        "committed",     "uncertain", "reverted",
                                                         "partlyReverted", "notRevertable", "forgotten"};

// Adds to `value` every key of `defaults` that it lacks, when both are
// objects, so that a reader with required members accepts records whose
// keys are all optional.
void fill_defaults(json::Value& value, const json::Value& defaults) {
  if (!value.is_object() || !defaults.is_object()) return;
  for (const auto& [key, fallback] : defaults.items()) {
    if (!value.contains(key)) value[key] = fallback;
  }
}

}  // namespace

std::string_view journal_source_text(JournalSource source) { return kSourceTexts.at(static_cast<std::size_t>(source)); }

std::string_view journal_state_text(JournalState state) { return kStateTexts.at(static_cast<std::size_t>(state)); }

JournalSource journal_source_of(std::string_view text) {
  for (std::size_t source_idx = 0; source_idx < kSourceTexts.size(); ++source_idx) {
    if (kSourceTexts[source_idx] == text) return static_cast<JournalSource>(source_idx);
  }
  return JournalSource::editor;
}

JournalState journal_state_of(std::string_view text) {
  for (std::size_t state_idx = 0; state_idx < kStateTexts.size(); ++state_idx) {
    if (kStateTexts[state_idx] == text) return static_cast<JournalState>(state_idx);
  }
  return JournalState::not_revertable;
}

JournalFlags read_journal_flags(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return {};
  fill_defaults(*parsed, json::to_value(JournalFlags{}));
  if (parsed->is_object()) {
    auto agent = parsed->find("agent");
    if (agent != parsed->end() && agent->is_object()) fill_defaults(*agent, json::to_value(JournalAgent{}));
  }
  auto flags = json::read<JournalFlags>(*parsed);
  if (!flags) return {};
  return std::move(flags).value();
}

}  // namespace orvane::contracts
