// The menu model's reader and the menu hook.
#include "app/menu.hpp"

#include <array>

namespace orvane::json {

bool Codec<app::menu::NativeMenuEntry>::read(const Value& value, app::menu::NativeMenuEntry& out,
                                              std::string& error) {
  const auto* object = value.get_ptr<const Value::object_t*>();
  if (!object) {
    error = detail::invalid_type(value, "internally tagged enum NativeMenuEntry");
    return false;
  }
  auto kind = object->find("kind");
  if (kind == object->end()) {
    error = detail::missing_field("kind");
    return false;
  }
  const auto* tag = kind->second.get_ptr<const std::string*>();
  if (!tag) {
    error = detail::invalid_type(kind->second, "variant identifier");
    return false;
  }
  if (*tag == "item") {
    app::menu::NativeMenuItem item;
    if (!Codec<app::menu::NativeMenuItem>::read(value, item, error)) return false;
    out.value = std::move(item);
    return true;
  }
  if (*tag == "separator") {
    out.value = app::menu::NativeMenuSeparator{};
    return true;
  }
  static constexpr std::array<std::string_view, 2> kKinds{"item", "separator"};
  error = detail::unknown_variant(*tag, kKinds);
  return false;
}

Value Codec<app::menu::NativeMenuEntry>::write(const app::menu::NativeMenuEntry& entry) {
  if (const auto* item = std::get_if<app::menu::NativeMenuItem>(&entry.value)) {
    Value result = Codec<app::menu::NativeMenuItem>::write(*item);
    Value tagged(Value::value_t::object);
    tagged["kind"] = "item";
    for (auto& [key, member] : result.items()) tagged[key] = member;
    return tagged;
  }
  Value tagged(Value::value_t::object);
  tagged["kind"] = "separator";
  return tagged;
}

void Codec<app::menu::NativeMenuEntry>::write_text(std::string& out, const app::menu::NativeMenuEntry& entry) {
  out += write(entry).dump();
}

}  // namespace orvane::json

namespace orvane::app::menu {

Result<NativeMenuModel, std::string> read_native_menu_model(const json::Value& value) {
  return json::read<NativeMenuModel>(value);
}

std::optional<MenuEvent> event_for_menu_item(std::string_view id) {
  constexpr std::string_view kTitleBarPrefix = "title-bar:";
  if (id.starts_with(kTitleBarPrefix)) {
    return MenuEvent{"native-menu-command", json::Value(std::string(id.substr(kTitleBarPrefix.size())))};
  }
  static constexpr std::array<std::string_view, 5> kFixed{"close-tab", "reopen-closed-tab", "report-problem",
                                                           "send-feedback", "check-for-updates"};
  for (auto fixed : kFixed) {
    if (id == fixed) return MenuEvent{std::string(fixed), json::Value()};
  }
  return std::nullopt;
}

void handle_menu_event(const AppHandle& app, std::string_view id) {
  if (auto event = event_for_menu_item(id)) app.emit(event->name, event->payload);
}

}  // namespace orvane::app::menu
