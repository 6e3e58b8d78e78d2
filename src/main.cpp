// Process entry: the first argument picks the launch mode; nothing else
// happens here.
#include <cstdlib>

#include "app/entry.hpp"
#include "app/window/desktop.hpp"

int main(int argc, char** argv) {
  using orvane::app::LaunchMode;
  switch (orvane::app::choose_launch_mode(argc, argv)) {
    case LaunchMode::mcp:
      return orvane::app::run_mcp();
    case LaunchMode::cli:
      return orvane::app::run_cli(argc, argv);
    case LaunchMode::self_test:
      return orvane::app::run_self_test();
    case LaunchMode::desktop:
      orvane::app::run();
      return EXIT_SUCCESS;
  }
  return EXIT_SUCCESS;
}
