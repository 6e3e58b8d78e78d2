// The records the window gets about connections: the summary built from an
// opener's facts (label, state, no verification until the opener adds one)
// and its written form, the verification inside it, and the SSH host-key
// prompt.
#include "contracts/connection_summary.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/codec.hpp"

namespace {

using orvane::contracts::ConnectionSummary;
using orvane::contracts::ConnectionSummaryFields;
using orvane::contracts::ConnectionVerification;
using orvane::contracts::SshHostKeyPrompt;
using orvane::json::write;

ConnectionSummaryFields sales_fields() {
  ConnectionSummaryFields fields;
  fields.engine = "postgresql";
  fields.host = "localhost";
  fields.port = 5432;
  fields.database = "sales";
  fields.username = "app";
  fields.server_version = "15.6";
  fields.elapsed_ms = 42;
  return fields;
}

TEST(ConnectionSummary, BuiltFromTheFactsWithLabelAndState) {
  ConnectionSummary summary = ConnectionSummary::from_fields(sales_fields());
  EXPECT_EQ(summary.display_label, "sales \xC2\xB7 localhost");
  EXPECT_EQ(summary.display_label.size(), 18u);  // 17 characters, the middle dot is two bytes
  EXPECT_EQ(summary.state, "connected");
  EXPECT_FALSE(summary.verification);
  EXPECT_FALSE(summary.session_id);
  EXPECT_EQ(summary.port, 5432);
  EXPECT_EQ(summary.elapsed_ms, 42u);

  ConnectionSummaryFields no_database = sales_fields();
  no_database.database.clear();
  EXPECT_EQ(ConnectionSummary::from_fields(std::move(no_database)).display_label, " \xC2\xB7 localhost");
}

TEST(ConnectionSummary, WrittenWithNullSessionAndWithoutAnAbsentVerification) {
  ConnectionSummary summary = ConnectionSummary::from_fields(sales_fields());
  EXPECT_EQ(write(summary),
            R"({"sessionId":null,"engine":"postgresql","host":"localhost","port":5432,"database":"sales",)"
            R"("username":"app","serverVersion":"15.6","displayLabel":"sales · localhost","elapsedMs":42,)"
            R"("state":"connected"})");

  ConnectionSummaryFields fields = sales_fields();
  fields.session_id = "s-1";
  fields.elapsed_ms = std::numeric_limits<std::uint64_t>::max();
  ConnectionSummary secured = ConnectionSummary::from_fields(std::move(fields));
  secured.verification = ConnectionVerification{false, std::nullopt, "none", std::nullopt, false, 0, std::nullopt};
  const std::string written = write(secured);
  EXPECT_NE(written.find(R"("sessionId":"s-1")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("elapsedMs":18446744073709551615,)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("state":"connected","verification":{"encrypted":false,"protocol":null,)"
                         R"("certificate":"none","caFile":null,"clientCertificate":false,"sshHops":0,)"
                         R"("passwordSource":null}})"),
            std::string::npos)
      << written;

  // A copy is independent of its source.
  ConnectionSummary copy = secured;
  copy.verification->certificate = "full";
  EXPECT_EQ(secured.verification->certificate, "none");
}

TEST(ConnectionVerification, UnknownEncryptionIsWrittenAsNull) {
  ConnectionVerification verification;
  verification.certificate = "full";
  verification.protocol = "TLSv1.3";
  verification.ssh_hops = 2;
  EXPECT_EQ(write(verification),
            R"({"encrypted":null,"protocol":"TLSv1.3","certificate":"full","caFile":null,"clientCertificate":false,)"
            R"("sshHops":2,"passwordSource":null})");
}

TEST(SshHostKeyPrompt, WrittenWithItsFourKeys) {
  SshHostKeyPrompt prompt{"bastion", 2222, "ssh-ed25519", "SHA256:abc"};
  EXPECT_EQ(write(prompt),
            R"({"host":"bastion","port":2222,"algorithm":"ssh-ed25519","fingerprint":"SHA256:abc"})");
}

}  // namespace
