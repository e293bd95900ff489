/*
 * Feeds PEM text with names between the blocks to ParseRootCerts, then hands the parsed list to a
 * TrustStore. Parsing only splits text: each block is paired with the name before it, and nothing
 * checks that a block holds a real certificate. That check falls to AddRootCerts, which writes its
 * verdict back into the Added flag of each list entry and returns true only when no entry was
 * refused.
 */
#include "platform/trust_store.h"

#include "support/test_ca.h"

#include <gtest/gtest.h>

namespace
{

using torva::test::TestCa;

// Both blocks have correct markers but no certificate inside. That is enough for the parser tests,
// and it lets kBlockA serve later as the entry the store must refuse.
const QByteArray kBlockA = "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----";
const QByteArray kBlockB = "-----BEGIN CERTIFICATE-----\nQkJC\n-----END CERTIFICATE-----";

struct ParseCase {
    const char *Name;
    QByteArray Text;
    std::vector<std::pair<QString, QByteArray>> Expected;
};

class ParseRootCertsTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseRootCertsTest, SplitsNamesAndBlocks)
{
    const std::vector<TVeltoCert> certs = ParseRootCerts(GetParam().Text);
    // The sizes must match before the loop runs, because it indexes Expected by the position in
    // certs.
    ASSERT_EQ(certs.size(), GetParam().Expected.size());
    for (size_t i = 0; i < certs.size(); ++i) {
        EXPECT_EQ(certs[i].Name, GetParam().Expected[i].first) << i;
        EXPECT_EQ(certs[i].Pem, GetParam().Expected[i].second) << i;
        // Parsing leaves Added false; AddRootCerts is what sets it.
        EXPECT_FALSE(certs[i].Added);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRootCertsTest,
    ::testing::Values(
        ParseCase{"TwoEntries",
                  "Root A\n" + kBlockA + "\n\nRoot B\n" + kBlockB + "\n",
                  {{"Root A", kBlockA}, {"Root B", kBlockB}}},
        ParseCase{"WindowsLineBreaks", "  Root A\r\n" + kBlockA + "\r\n", {{"Root A", kBlockA}}},
        ParseCase{"NoName", kBlockA, {{"", kBlockA}}},
        ParseCase{"TrailingTextIgnored",
                  "Root A\n" + kBlockA + "\nRoot B\nno block here",
                  {{"Root A", kBlockA}}},
        ParseCase{"UnfinishedBlockEndsReading",
                  "Root A\n" + kBlockA + "\nRoot B\n-----BEGIN CERTIFICATE-----\nQkJC\n",
                  {{"Root A", kBlockA}}},
        // An end marker before the next begin marker stops the reading, even though a whole
        // block follows it.
        ParseCase{"StrayEndMarkerStops",
                  "Root A\n" + kBlockA + "\n-----END CERTIFICATE-----\nRoot B\n" + kBlockB,
                  {{"Root A", kBlockA}}},
        ParseCase{"Empty", "", {}},
        ParseCase{"NameInUtf8",
                  "Főtanúsítvány\n" + kBlockA,
                  {{QString::fromUtf8("Főtanúsítvány"), kBlockA}}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(TrustStoreTest, AddsEveryReadableCertificateAndMarksTheRest)
{
    TestCa first;
    TestCa second(QStringLiteral("Second Test Root"));
    std::vector<TVeltoCert> certs = ParseRootCerts("First\n" + first.CertPem() + "Broken\n" +
                                                   kBlockA + "\nSecond\n" + second.CertPem());
    ASSERT_EQ(certs.size(), 3u);

    TrustStore store;
    // One refused entry makes the result false without ending the work: the third certificate is
    // still added, so the store counts 2 of 3.
    EXPECT_FALSE(store.AddRootCerts(certs));
    EXPECT_TRUE(certs[0].Added);
    EXPECT_FALSE(certs[1].Added);
    EXPECT_TRUE(certs[2].Added);
    EXPECT_EQ(store.count(), 2);
}

TEST(TrustStoreTest, AllAddedIsTrue)
{
    TestCa ca;
    std::vector<TVeltoCert> certs = ParseRootCerts("Only\n" + ca.CertPem());
    TrustStore store;
    EXPECT_TRUE(store.AddRootCerts(certs));
    EXPECT_EQ(store.count(), 1);
}

} // namespace
