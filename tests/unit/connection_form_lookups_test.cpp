// The connection form's text lookups: which clipboard texts are offered as
// connection URLs (a table with hostile entries: huge, spaced, bad percent
// escapes, odd and look-alike schemes, invalid UTF-8), and which host
// aliases an SSH configuration offers with their settings (patterns,
// repeated aliases, Match blocks, "=" and quoting, bad ports, a large file).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/local_integrations/connection_url.hpp"
#include "core/ssh_tunnel/ssh_config.hpp"

namespace {

namespace li = orvane::local_integrations;
using orvane::contracts::SshConfigHost;
using orvane::ssh_config::parse_ssh_config_hosts;

TEST(ClipboardConnectionUrlTest, only_trimmed_connection_urls_of_the_known_schemes_are_offered) {
  struct Case {
    std::string clipboard;
    std::optional<std::string> offered;
  };
  const std::string long_tail(2048 - std::string("postgres://").size(), 'a');
  const std::vector<Case> cases = {
      {"postgres://u:p@db:5432/app", "postgres://u:p@db:5432/app"},
      {" \t\nPOSTGRESQL://User@Host/App\r\n  ", "POSTGRESQL://User@Host/App"},
      {"MySQL://root@127.0.0.1", "MySQL://root@127.0.0.1"},
      {"mariadb://x", "mariadb://x"},
      {"sqlserver://h;database=d", "sqlserver://h;database=d"},
      {"mssql://h", "mssql://h"},
      // Percent escapes are not judged: the URL is not parsed here.
      {"postgres://u:%zz%@h/%E0%A4%A", "postgres://u:%zz%@h/%E0%A4%A"},
      // Unicode white space around it is trimmed too (NO-BREAK SPACE).
      {"\xC2\xA0postgres://h\xC2\xA0", "postgres://h"},
      {"postgres://" + long_tail, "postgres://" + long_tail},  // exactly 2048 bytes
      {"postgres://" + long_tail + "a", std::nullopt},          // 2049 bytes
      {std::string(1 << 20, 'p'), std::nullopt},                 // huge
      {"postgres://", std::nullopt},
      {"  mssql://  ", std::nullopt},
      {"postgres://u@h /app", std::nullopt},
      {"postgres://u@h\t/app", std::nullopt},
      {"postgres://u@h\xE2\x80\x83/app", std::nullopt},  // EM SPACE inside
      {"postgres:/h", std::nullopt},
      {"postgres:h", std::nullopt},
      {"http://postgres://h", std::nullopt},
      {"jdbc:postgresql://h/app", std::nullopt},
      {"mongodb://h", std::nullopt},
      {"redis://h", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)//postgres://", std::nullopt},
      {"postgres\xEF\xBC\x9A//h", std::nullopt},  // FULLWIDTH COLON
      {"", std::nullopt},
      {"   \n\t ", std::nullopt},
      // Bytes that are not UTF-8 after a valid scheme are kept as they are.
      {"postgres://h/\xFF\xFE", std::string("postgres://h/\xFF\xFE")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.clipboard.substr(0, 80));
    EXPECT_EQ(li::connection_url_candidate(test.clipboard), test.offered);
  }
}

SshConfigHost host(std::string alias, std::optional<std::string> host_name = std::nullopt,
                   std::optional<std::string> user = std::nullopt, std::optional<std::uint16_t> port = std::nullopt,
                   std::optional<std::string> identity = std::nullopt,
                   std::optional<std::string> proxy_jump = std::nullopt) {
  return SshConfigHost{std::move(alias), std::move(host_name), std::move(user), port, std::move(identity),
                       std::move(proxy_jump)};
}

TEST(SshConfigHostsTest, concrete_aliases_are_listed_once_in_file_order_with_their_first_values) {
  const std::string config =
      "# global part, before any Host line\n"
      "User ignored-before-host\n"
      "Port 2200\n"
      "\n"
      "Host bastion\n"
      "    HostName bastion.example.com\n"
      "    User ops\n"
      "    IdentityFile ~/.ssh/ops_ed25519\n"
      "Host db-prod db-replica\n"
      "  hostname %h.internal\n"
      "  PORT=2222\n"
      "  ProxyJump bastion\n"
      "  User first\n"
      "  User second\n"
      "Host *.internal !secret.internal\n"
      "  User wildcard\n"
      "Host db-prod\n"
      "  HostName overridden.example.com\n"
      "  IdentityFile \"/keys/with space\"\n"
      "Match host db-replica\n"
      "  User from-match\n"
      "Host web?? *\n"
      "  User everyone\n"
      "  Port not-a-number\n"
      "Host plain\n"
      "  Port 70000\n";
  const auto hosts = parse_ssh_config_hosts(config);
  const std::vector<SshConfigHost> expected = {
      host("bastion", "bastion.example.com", "ops", std::nullopt, "~/.ssh/ops_ed25519"),
      host("db-prod", "db-prod.internal", "first", 2222, "/keys/with space", "bastion"),
      host("db-replica", "db-replica.internal", "first", 2222, std::nullopt, "bastion"),
      host("plain", std::nullopt, "everyone", std::nullopt),
  };
  EXPECT_EQ(hosts, expected);
}

TEST(SshConfigHostsTest, pattern_only_files_and_empty_files_list_nothing) {
  for (const std::string config : {"", "\n\n# only a comment\n", "Host *\n  User x\nHost *.corp ?? !bad\n",
                                   "User x\nHostName y\n", "Host\n  User nobody\n"}) {
    SCOPED_TRACE(config);
    EXPECT_TRUE(parse_ssh_config_hosts(config).empty());
  }
}

TEST(SshConfigHostsTest, an_alias_named_twice_on_one_line_or_two_is_listed_at_its_first_place) {
  const auto hosts = parse_ssh_config_hosts("Host a b a\nHost c\nHost b\n  User late\nHost a\n");
  std::vector<std::string> aliases;
  for (const auto& entry : hosts) aliases.push_back(entry.alias);
  EXPECT_EQ(aliases, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(hosts[1].user, "late");  // values still come from every block naming it
}

TEST(SshConfigHostsTest, a_large_file_is_read_without_quadratic_cost) {
  std::string config = "Host *.example.com\n  User shared\n";
  for (int host_idx = 0; host_idx < 20000; ++host_idx) {
    config += "Host h" + std::to_string(host_idx) + ".example.com\n  Port " + std::to_string(host_idx % 65536) + "\n";
  }
  const auto started = std::chrono::steady_clock::now();
  const auto hosts = parse_ssh_config_hosts(config);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(hosts.size(), 20000u);
  EXPECT_EQ(hosts[12345], host("h12345.example.com", std::nullopt, "shared", 12345));
}

TEST(SshConfigHostsTest, the_users_file_is_read_from_home_and_its_absence_is_an_empty_list) {
  const char* saved_home = std::getenv("HOME");
  const std::string kept_home = saved_home ? saved_home : "";
  const auto folder = std::filesystem::temp_directory_path() / ("orvane-ssh-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / ".ssh");
  ::setenv("HOME", folder.c_str(), 1);
  EXPECT_TRUE(orvane::ssh_config::load_ssh_config_hosts().empty());
  {
    std::ofstream file(folder / ".ssh" / "config");
    file << "Host devbox\n  HostName 10.0.0.5\n";
  }
  EXPECT_EQ(orvane::ssh_config::load_ssh_config_hosts(), (std::vector<SshConfigHost>{host("devbox", "10.0.0.5")}));
  // A folder where the file should be reads as nothing.
  std::filesystem::remove(folder / ".ssh" / "config");
  std::filesystem::create_directory(folder / ".ssh" / "config");
  EXPECT_TRUE(orvane::ssh_config::load_ssh_config_hosts().empty());
  if (saved_home) ::setenv("HOME", kept_home.c_str(), 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
