// Home-folder expansion of SSH-style paths.
#include "core/ssh_tunnel/ssh_config.hpp"

#include "core/text/unicode.hpp"

namespace orvane::ssh_config {

std::string expand_home(std::string_view path, std::string_view home) {
  const std::string home_text = text::to_utf8_lossy(home);
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    std::string expanded = home_text;
    expanded += '/';
    expanded.append(path.substr(2));
    return expanded;
  }
  if (path == "~") return home_text;

  std::string expanded;
  expanded.reserve(path.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t found = path.find("%d", start);
    if (found == std::string_view::npos) break;
    expanded.append(path.substr(start, found - start));
    expanded += home_text;
    start = found + 2;
  }
  expanded.append(path.substr(start));
  return expanded;
}

}  // namespace orvane::ssh_config

// ---------------------------------------------------------------------------
// Host aliases.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iterator>
#include <set>

namespace orvane::ssh_config {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lowered;
}

// The words of a line's arguments: split at blanks, double quotes group.
std::vector<std::string> split_arguments(std::string_view rest) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_blank(rest[at])) ++at;
    if (at >= rest.size()) break;
    std::string word;
    if (rest[at] == '"') {
      ++at;
      while (at < rest.size() && rest[at] != '"') word += rest[at++];
      if (at < rest.size()) ++at;  // the closing quote
    } else {
      while (at < rest.size() && !is_blank(rest[at])) word += rest[at++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

struct ConfigLine {
  std::string keyword;  // lower-cased
  std::vector<std::string> arguments;
};

// Keyword, then blanks and/or one "=", then the arguments.
std::optional<ConfigLine> read_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at >= line.size() || line[at] == '#') return std::nullopt;
  const std::size_t keyword_start = at;
  while (at < line.size() && !is_blank(line[at]) && line[at] != '=') ++at;
  ConfigLine read;
  read.keyword = lower_ascii(line.substr(keyword_start, at - keyword_start));
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at < line.size() && line[at] == '=') ++at;
  read.arguments = split_arguments(line.substr(at));
  return read;
}

// OpenSSH's pattern match: "*" any run, "?" any one byte. Iterative, so a
// pattern of many stars costs no recursion.
bool glob_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_pattern(std::string_view alias) { return alias.find_first_of("*?!") != std::string_view::npos; }

struct HostBlock {
  std::vector<std::string> patterns;
  std::vector<ConfigLine> settings;
};

// A Host line applies when one of its patterns matches and no negated one
// does.
bool block_applies(const HostBlock& block, std::string_view alias) {
  bool matched = false;
  for (const std::string& pattern : block.patterns) {
    if (!pattern.empty() && pattern[0] == '!') {
      if (glob_matches(std::string_view(pattern).substr(1), alias)) return false;
    } else if (glob_matches(pattern, alias)) {
      matched = true;
    }
  }
  return matched;
}

std::string replace_alias_token(std::string_view value, std::string_view alias) {
  std::string replaced;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = value.find("%h", at);
    if (found == std::string_view::npos) break;
    replaced.append(value.substr(at, found - at));
    replaced.append(alias);
    at = found + 2;
  }
  replaced.append(value.substr(at));
  return replaced;
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void take_first(std::optional<std::string>& slot, const ConfigLine& line) {
  if (!slot && !line.arguments.empty()) slot = line.arguments.front();
}

}  // namespace

std::vector<contracts::SshConfigHost> parse_ssh_config_hosts(std::string_view text) {
  std::vector<HostBlock> blocks;
  bool in_host_block = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = read_line(text.substr(at, end - at));
    at = end + 1;
    if (!line) continue;
    if (line->keyword == "host") {
      blocks.push_back(HostBlock{std::move(line->arguments), {}});
      in_host_block = true;
    } else if (line->keyword == "match") {
      in_host_block = false;
    } else if (in_host_block) {
      blocks.back().settings.push_back(std::move(*line));
    }
  }

  // The blocks that can apply to an alias: those naming it literally and
  // those with a pattern (checked per alias). Indexed up front, so a long
  // file does not cost aliases times blocks.
  std::map<std::string, std::vector<std::size_t>, std::less<>> naming;
  std::vector<std::size_t> with_patterns;
  for (std::size_t block_idx = 0; block_idx < blocks.size(); ++block_idx) {
    bool has_pattern = false;
    for (const std::string& pattern : blocks[block_idx].patterns) {
      if (is_pattern(pattern)) {
        has_pattern = true;
      } else {
        auto& named = naming[pattern];
        if (named.empty() || named.back() != block_idx) named.push_back(block_idx);
      }
    }
    if (has_pattern) with_patterns.push_back(block_idx);
  }

  std::vector<contracts::SshConfigHost> hosts;
  std::set<std::string> listed;
  for (const HostBlock& block : blocks) {
    for (const std::string& alias : block.patterns) {
      if (alias.empty() || is_pattern(alias) || !listed.insert(alias).second) continue;
      contracts::SshConfigHost host;
      host.alias = alias;
      std::optional<std::string> port_text;
      std::vector<std::size_t> candidates = naming[alias];
      candidates.insert(candidates.end(), with_patterns.begin(), with_patterns.end());
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (const std::size_t block_idx : candidates) {
        const HostBlock& applying = blocks[block_idx];
        if (!block_applies(applying, alias)) continue;
        for (const ConfigLine& setting : applying.settings) {
          if (setting.keyword == "hostname") take_first(host.host_name, setting);
          else if (setting.keyword == "user") take_first(host.user, setting);
          else if (setting.keyword == "port") take_first(port_text, setting);
          else if (setting.keyword == "identityfile") take_first(host.identity_file, setting);
          else if (setting.keyword == "proxyjump") take_first(host.proxy_jump, setting);
        }
      }
      if (host.host_name) host.host_name = replace_alias_token(*host.host_name, alias);
      if (port_text) host.port = port_number(*port_text);
      hosts.push_back(std::move(host));
    }
  }
  return hosts;
}

std::optional<std::filesystem::path> user_ssh_config_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".ssh" / "config";
}

std::vector<contracts::SshConfigHost> load_ssh_config_hosts() {
  const auto path = user_ssh_config_path();
  if (!path) return {};
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error) || error) return {};
  std::ifstream file(*path, std::ios::binary);
  if (!file) return {};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return {};
  return parse_ssh_config_hosts(text);
}

}  // namespace orvane::ssh_config
