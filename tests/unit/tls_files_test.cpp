// Reading a connection's TLS files: what is read and when, "~" and "%d"
// expansion, the file checks (missing, folder, size limit to the byte), CA
// files in PEM and DER, the choice between a PEM pair and a PKCS#12 bundle,
// every refused key form with its exact guidance, and the CA display name.
// The certificates and keys are real, made by the openssl command.
#include "core/connection_security/tls.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/ssh_tunnel/ssh_config.hpp"
#include "tls_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::ConnectionSecurityOptions;
using orvane::tls::TlsFiles;
using orvane::tls::test_support::ScopedEnv;
using orvane::tls::test_support::TlsMaterial;

const TlsMaterial& material() { return TlsMaterial::get(); }

ConnectionSecurityOptions options_with(std::string ca, std::string certificate = "", std::string key = "") {
  ConnectionSecurityOptions options;
  options.ca_certificate_path = std::move(ca);
  options.client_certificate_path = std::move(certificate);
  options.client_key_path = std::move(key);
  return options;
}

// The message of a failed read, with the code checked.
std::string read_error(const ConnectionSecurityOptions& options) {
  auto read = TlsFiles::read(&options, true);
  if (read) return "(no error)";
  EXPECT_EQ(read.error().code(), CommandErrorCode::connection_invalid_input);
  return read.error().message();
}

std::string ca_error(const std::string& path) { return read_error(options_with(path)); }

std::string cannot_read(std::string_view kind, const std::string& path, std::string_view reason) {
  return "Orvane could not read the " + std::string(kind) + " " + path + ": " + std::string(reason) + ".";
}

TEST(SshConfigExpandHome, replaces_the_home_marks) {
  struct Case {
    const char* path;
    const char* expanded;
  };
  const Case cases[] = {
      {"~/certs/ca.pem", "/home/ana/certs/ca.pem"},
      {"~\\certs\\ca.pem", "/home/ana/certs\\ca.pem"},
      {"~", "/home/ana"},
      {"~/", "/home/ana/"},
      {"%d/ca.pem and %d", "/home/ana/ca.pem and /home/ana"},
      {"/etc/~/x", "/etc/~/x"},
      {"~ana/ca.pem", "~ana/ca.pem"},
      {"", ""},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(orvane::ssh_config::expand_home(item.path, "/home/ana"), item.expanded) << item.path;
  }
  EXPECT_EQ(orvane::ssh_config::expand_home("~/x", "/home/\xff"), "/home/\xEF\xBF\xBD/x");
}

TEST(TlsFilesRead, reads_nothing_without_tls_or_options_or_paths) {
  auto missing = options_with("/nonexistent/ca.pem", "/nonexistent/client.pem");
  auto disabled = TlsFiles::read(&missing, false);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->ca);
  EXPECT_FALSE(disabled->client);

  auto no_options = TlsFiles::read(std::nullopt, true);
  ASSERT_TRUE(no_options);
  EXPECT_FALSE(no_options->ca || no_options->client);

  auto blank = TlsFiles::read(options_with("   \t", " ", "/nonexistent/key.pem"), true);
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->ca || blank->client);
  EXPECT_FALSE(blank->ca_file_name());
}

TEST(TlsFilesRead, ca_bundles_in_pem_and_der) {
  const std::string two = material().read_text("ca.pem") + material().read_text("other-ca.pem");
  material().write("two-cas.pem", two);

  auto pem = TlsFiles::read(options_with("  " + material().path("two-cas.pem") + " "), true);
  ASSERT_TRUE(pem) << pem.error().message();
  ASSERT_TRUE(pem->ca);
  EXPECT_EQ(pem->ca->path, material().path("two-cas.pem"));
  EXPECT_EQ(std::string(pem->ca->bytes.begin(), pem->ca->bytes.end()), two);
  ASSERT_EQ(pem->ca->certificates.size(), 2u);
  char name[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(pem->ca->certificates[1].get()), NID_commonName, name, sizeof name);
  EXPECT_STREQ(name, "Other-CA");
  EXPECT_EQ(pem->ca_file_name(), "two-cas.pem");

  auto der = orvane::tls::read_ca_bundle(material().path("ca.der"));
  ASSERT_TRUE(der) << der.error().message();
  EXPECT_EQ(der->certificates.size(), 1u);
}

TEST(TlsFilesRead, ca_file_refusals) {
  const std::string pem = material().read_text("ca.pem");
  const std::string missing = material().path("missing.pem");
  EXPECT_EQ(ca_error(missing), cannot_read("CA certificate file", missing, "file not found"));
  EXPECT_EQ(ca_error(material().folder().string()),
            cannot_read("CA certificate file", material().folder().string(), "not a file"));

  // A damaged second certificate spoils the whole file; no DER attempt.
  std::string damaged = pem + pem;
  damaged[pem.size() + 100] = '!';
  material().write("damaged.pem", damaged);
  const std::string no_certificate = "The CA certificate file {} holds no certificate Orvane can read. Use a PEM file "
                                     "(-----BEGIN CERTIFICATE-----) or a DER certificate.";
  auto holds_none = [&](const std::string& path) {
    std::string text = no_certificate;
    return text.replace(text.find("{}"), 2, path);
  };
  EXPECT_EQ(ca_error(material().path("damaged.pem")), holds_none(material().path("damaged.pem")));

  material().write("empty.pem", "");
  EXPECT_EQ(ca_error(material().path("empty.pem")), holds_none(material().path("empty.pem")));
  // PEM text without a certificate (a key) and DER with bytes after it.
  EXPECT_EQ(ca_error(material().path("client.key")), holds_none(material().path("client.key")));
  // A block that asks for a password is refused without any prompt.
  std::string asks = pem;
  asks.insert(asks.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  material().write("asks-password.pem", asks);
  EXPECT_EQ(ca_error(material().path("asks-password.pem")), holds_none(material().path("asks-password.pem")));
  material().write("trailing.der", material().read_text("ca.der") + "x");
  EXPECT_EQ(ca_error(material().path("trailing.der")), holds_none(material().path("trailing.der")));
}

TEST(TlsFilesRead, size_limit_is_exactly_one_mebibyte) {
  std::string padded = material().read_text("ca.pem");
  padded.append(1'048'576 - padded.size(), '\n');
  material().write("limit.pem", padded);
  auto at_limit = orvane::tls::read_ca_bundle(material().path("limit.pem"));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->bytes.size(), 1'048'576u);

  material().write("over.pem", padded + "\n");
  const std::string over = material().path("over.pem");
  EXPECT_EQ(ca_error(over), "Orvane could not read the CA certificate file " + over +
                                ": larger than 1 MB, so not a certificate file.");
}

TEST(TlsFilesRead, paths_expand_from_home) {
  const std::string folder = material().folder().string();
  {
    ScopedEnv home("HOME", folder.c_str());
    auto read = TlsFiles::read(options_with("~/ca.pem"), true);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ca->path, folder + "/ca.pem");
    auto percent = TlsFiles::read(options_with("%d/ca.der"), true);
    ASSERT_TRUE(percent) << percent.error().message();
    EXPECT_EQ(percent->ca->path, folder + "/ca.der");
  }
  {
    // Set but empty: the path stays as given, a relative path that is not there.
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", folder.c_str());
    EXPECT_EQ(ca_error("~/ca.pem"), cannot_read("CA certificate file", "~/ca.pem", "file not found"));
  }
  {
    // USERPROFILE only when HOME is not set at all.
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", folder.c_str());
    EXPECT_EQ(orvane::tls::expand("~/ca.pem"), folder + "/ca.pem");
    ScopedEnv no_profile("USERPROFILE", nullptr);
    EXPECT_EQ(orvane::tls::expand("~/ca.pem"), "~/ca.pem");
  }
}

TEST(TlsFilesRead, pem_pair_and_pkcs12_bundles) {
  auto pem = TlsFiles::read(options_with("", material().path("client.pem"), material().path("client.key")), true);
  ASSERT_TRUE(pem) << pem.error().message();
  ASSERT_TRUE(pem->client);
  const auto* pair = std::get_if<orvane::tls::ClientCertificate::Pem>(&pem->client->form);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(std::string(pair->certificate.begin(), pair->certificate.end()), material().read_text("client.pem"));
  EXPECT_EQ(pair->key.text(), material().read_text("client.key"));

  auto options = options_with("", material().path("client.p12"));
  options.client_certificate_password = orvane::Secret::from_text("bundle-pw");
  auto bundle = TlsFiles::read(&options, true);
  ASSERT_TRUE(bundle) << bundle.error().message();
  const auto* pkcs12 = std::get_if<orvane::tls::ClientCertificate::Pkcs12>(&bundle->client->form);
  ASSERT_NE(pkcs12, nullptr);
  EXPECT_EQ(pkcs12->password.text(), "bundle-pw");
  EXPECT_EQ(pkcs12->bundle.text(), material().read_text("client.p12"));

  // Made without a password: opened with the empty one.
  auto unprotected = TlsFiles::read(options_with("", material().path("client-nopass.pfx")), true);
  ASSERT_TRUE(unprotected) << unprotected.error().message();
  EXPECT_TRUE(std::get<orvane::tls::ClientCertificate::Pkcs12>(unprotected->client->form).password.empty());
}

TEST(TlsFilesRead, bundle_refusals) {
  auto bundle_error = [](const std::string& path) {
    return "Orvane could not open the client certificate bundle " + path +
           ": the password is wrong, or it is not a PKCS#12 (.p12, .pfx) file.";
  };
  auto wrong = options_with("", material().path("client.p12"));
  wrong.client_certificate_password = orvane::Secret::from_text("not-it");
  EXPECT_EQ(read_error(wrong), bundle_error(material().path("client.p12")));
  // The password is used as given: not trimmed.
  wrong.client_certificate_password = orvane::Secret::from_text(" bundle-pw");
  EXPECT_EQ(read_error(wrong), bundle_error(material().path("client.p12")));

  // The extension decides, in any letter case, even for PEM text.
  material().write("client-pem.P12", material().read_text("client.pem"));
  EXPECT_EQ(read_error(options_with("", material().path("client-pem.P12"), material().path("client.key"))),
            bundle_error(material().path("client-pem.P12")));
  // Without "-----BEGIN " any extension means a bundle.
  material().run("x509 -in client.pem -outform DER -out client-der.crt");
  EXPECT_EQ(read_error(options_with("", material().path("client-der.crt"), material().path("client.key"))),
            bundle_error(material().path("client-der.crt")));
}

TEST(TlsFilesRead, pem_certificate_key_refusals) {
  const std::string certificate = material().path("client.pem");
  const std::string begin = "-----BEGIN PRIVATE KEY-----";
  auto refused = [&](const std::string& key, std::string_view description) {
    return "The client key " + key + " is " + std::string(description) + ". Orvane reads unencrypted PKCS#8 keys (" +
           begin + "); convert it with: openssl pkcs8 -topk8 -nocrypt -in " + key + " -out client-key.pk8.pem";
  };
  const std::string encrypted = "encrypted (or use a PKCS#12 bundle, whose password Orvane keeps)";
  const std::string older = "in the older PKCS#1 or SEC1 form";
  struct Case {
    std::string key;
    std::string message;
  };
  const Case cases[] = {
      {material().path("client-encrypted.key"), refused(material().path("client-encrypted.key"), encrypted)},
      // An encrypted legacy EC key: the encryption is named first.
      {material().path("client-legacy-encrypted.key"), refused(material().path("client-legacy-encrypted.key"), encrypted)},
      {material().path("client-sec1.key"), refused(material().path("client-sec1.key"), older)},
      {material().path("rsa-pkcs1.key"), refused(material().path("rsa-pkcs1.key"), older)},
      {material().path("client.pem"),
       "The client key " + material().path("client.pem") + " holds no PEM private key (" + begin + ")."},
      {material().path("stranger.key"), "Orvane could not use the client certificate " + certificate +
                                            " with the key " + material().path("stranger.key") +
                                            ". Check that the key belongs to the certificate."},
      {material().path("no-such.key"), cannot_read("client key", material().path("no-such.key"), "file not found")},
      {"", "The client certificate " + certificate +
               " needs its private key. Choose the key file, or use a PKCS#12 (.p12) bundle that holds both."},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(read_error(options_with("", certificate, "  " + item.key)), item.message) << item.key;
  }
  // A CA failure comes first and ends the reading.
  EXPECT_EQ(read_error(options_with(material().path("missing-ca.pem"), certificate, "")),
            cannot_read("CA certificate file", material().path("missing-ca.pem"), "file not found"));
}

TEST(TlsFilesRead, file_checks_do_not_hang_or_follow_odd_names) {
  // A FIFO is not a file, and is refused without being opened.
  const std::string fifo = material().path("pipe.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ca_error(fifo), cannot_read("CA certificate file", fifo, "not a file"));
  // A NUL inside the text would name another file if passed on.
  const std::string with_nul = material().path("ca.pem") + std::string(1, '\0') + "x";
  auto read = orvane::tls::read_file(with_nul, "CA certificate file");
  EXPECT_FALSE(read);
}

}  // namespace
