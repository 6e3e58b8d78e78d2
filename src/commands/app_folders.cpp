// Application folder commands: report the data folder and the settings file,
// and reveal the data and logs folders in the desktop's file manager.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/profiles/store_files.hpp"
#include "core/text/unicode.hpp"

namespace orvane::commands {
namespace {

CommandError folder_unavailable() {
  return {CommandErrorCode::app_folder_unavailable, "Orvane could not open its folder."};
}

Result<std::filesystem::path> data_dir(const app::AppHandle& app) {
  if (!app.data_dir()) return fail(folder_unavailable());
  return *app.data_dir();
}

std::string path_text(const std::filesystem::path& path) { return text::to_utf8_lossy(path.native()); }

// Creates the folder (and missing parents), then asks the desktop to open it.
// The data folder itself is created owner-only, like at start-up.
Status<> reveal(const app::AppHandle& app, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(folder_unavailable());
  if (app.data_dir() && folder == *app.data_dir()) ::chmod(folder.c_str(), 0700);
  if (!app.open_with_default(folder.string())) return fail(folder_unavailable());
  return ok();
}

Result<std::string> get_app_data_dir(CommandContext& context) {
  auto dir = data_dir(context.app);
  if (!dir) return fail(dir.error());
  return path_text(*dir);
}

Result<std::string> get_settings_file_path(CommandContext& context) {
  auto dir = data_dir(context.app);
  if (!dir) return fail(dir.error());
  return path_text(*dir / profiles::kStoreFileName);
}

runtime::Task<Status<>> reveal_app_data_dir(CommandContext& context) {
  app::AppHandle& app = context.app;
  co_return co_await offload::blocking([&app]() -> Status<> {
    auto dir = data_dir(app);
    if (!dir) return fail(dir.error());
    return reveal(app, *dir);
  });
}

runtime::Task<Status<>> reveal_logs_dir(CommandContext& context) {
  app::AppHandle& app = context.app;
  co_return co_await offload::blocking([&app]() -> Status<> {
    auto dir = data_dir(app);
    if (!dir) return fail(dir.error());
    return reveal(app, *dir / "logs");
  });
}

}  // namespace

void register_app_folder_commands(Registry& table) {
  table.sync("get_app_data_dir", folder_unavailable(), get_app_data_dir);
  table.sync("get_settings_file_path", folder_unavailable(), get_settings_file_path);
  table.async("reveal_app_data_dir", folder_unavailable(), reveal_app_data_dir);
  table.async("reveal_logs_dir", folder_unavailable(), reveal_logs_dir);
}

}  // namespace orvane::commands
