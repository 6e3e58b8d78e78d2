// The native menu's hook and model. On Linux no native menu bar is built:
// the front end's model is validated by the command `set_native_menu` and
// discarded. Activated menu item ids (whatever the shell reports) become
// events to the front end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "core/json/codec.hpp"

namespace orvane::app::menu {

// The standard menu a submenu stands for.
enum class NativeMenuRole { edit, view, window, help };
ORVANE_ENUM(NativeMenuRole, (edit, "edit"), (view, "view"), (window, "window"), (help, "help"))

struct NativeMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;             // absent: not a check item
  std::optional<std::string> accelerator;  // carried as text, never parsed
};
ORVANE_RECORD(NativeMenuItem, id, label, enabled, checked, accelerator)

struct NativeMenuSeparator {};

// An entry: {"kind": "item", ...} or {"kind": "separator"}. One level deep:
// an entry never holds a submenu.
struct NativeMenuEntry {
  std::variant<NativeMenuItem, NativeMenuSeparator> value;
};

}  // namespace orvane::app::menu

namespace orvane::json {
// Internally tagged by "kind"; the tag's complaints are the reader's own
// ("missing field `kind`", "unknown variant `Item`, expected `item` or
// `separator`").
template <>
struct Codec<app::menu::NativeMenuEntry> {
  static bool read(const Value& value, app::menu::NativeMenuEntry& out, std::string& error);
  static Value write(const app::menu::NativeMenuEntry& entry);
  static void write_text(std::string& out, const app::menu::NativeMenuEntry& entry);
};
}  // namespace orvane::json

namespace orvane::app::menu {

struct NativeSubmenu {
  std::string id;
  std::string label;
  std::optional<NativeMenuRole> role;
  std::vector<NativeMenuEntry> items;
};
ORVANE_RECORD(NativeSubmenu, id, label, role, items)

struct NativeMenuModel {
  std::vector<NativeMenuEntry> app_items;
  std::vector<NativeSubmenu> menus;
};
ORVANE_RECORD(NativeMenuModel, app_items, menus)

// Reads the model from its JSON value, with the JSON reader's complaint text.
Result<NativeMenuModel, std::string> read_native_menu_model(const json::Value& value);

// The event an activated item id becomes: its name and payload (JSON null
// for none), or nothing for ids that mean nothing here.
struct MenuEvent {
  std::string name;
  json::Value payload;
};
std::optional<MenuEvent> event_for_menu_item(std::string_view id);

// The shell's menu-event hook: emits the item's event to the front end.
void handle_menu_event(const AppHandle& app, std::string_view id);

}  // namespace orvane::app::menu
