// Single-instance hand-over: one running Orvane per user session.
//
// A desktop launch registers its GTK application under the application
// identifier on the session bus before any other part of the start-up runs
// (no store thread, no data folder). Registration decides the launch's role:
//
//   name free                -> primary:   this process runs the application
//   name held by a process   -> secondary: forward the argument list and the
//                               working directory to it [hand_over_to_primary]
//                               and end
//   no session bus, or the   -> unchecked: one line on stderr, then run on
//   registration failed         its own like a primary (never refuse to start)
//
// The primary receives a hand-over as a remote "command-line" of its GTK
// application and answers it with receive_hand_over: a launch for an agent
// changes nothing; any other launch brings the main window forward and hands
// its arguments to the open requests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "app/app_handle.hpp"

namespace orvane::app::window {

enum class InstanceRole {
  primary,    // holds the application identifier on the session bus
  secondary,  // another process holds it: hand over and end
  unchecked,  // no check was possible: runs on its own, not unique
};

struct Instance {
  GtkApplication* application = nullptr;  // registered (unless unchecked); the caller owns one reference
  InstanceRole role = InstanceRole::unchecked;
};

// What a second launch hands to the running process.
struct HandOver {
  std::vector<std::string> arguments;       // program path first
  std::filesystem::path working_directory;  // empty when the launch sent none
};

// The process's own argument list, program path first. The desktop entry
// takes no arguments, so they are read from the kernel's copy.
std::vector<std::string> process_arguments();

// Splits the kernel's NUL-terminated argument block (/proc/<pid>/cmdline).
std::vector<std::string> split_argument_block(std::string_view block);

// Creates the GTK application (HANDLES_COMMAND_LINE) and registers it under
// `identifier`. Never fails: without a session bus, or when the registration
// is refused, it says so in one line on stderr and gives an unchecked,
// non-unique application.
Instance claim_instance(const std::string& identifier);

// Secondary only: sends `arguments` and the working directory to the primary
// and waits until it has taken them. False (with a line on stderr) when the
// primary could not be reached.
bool hand_over_to_primary(GtkApplication* application, const std::vector<std::string>& arguments);

// Reads a remote launch's argument list and working directory.
HandOver read_hand_over(GApplicationCommandLine* command_line);

// True for the launches of agent clients, which must leave the running
// window alone: more than the program path, and the first argument is "mcp"
// or any argument is exactly "--mcp-background".
bool is_agent_launch(const std::vector<std::string>& arguments);

// The primary's answer to a hand-over. GTK thread.
void receive_hand_over(AppHandle& app, const HandOver& hand_over);

// The one place where a launch's arguments (after the program path) become
// open requests for files, paths resolved against `working_directory`.
void receive_open_arguments(AppHandle& app, const std::vector<std::string>& arguments,
                            const std::filesystem::path& working_directory);

}  // namespace orvane::app::window
