/*
 * Checks which redirect lines ResolveServiceRedirect takes from a resource pack, and that the
 * built ui.dll yields none. The table test feeds it packs made in memory by PackWith, so its rows
 * need no files, while the last test loads the library from the UI folder beside the test program.
 * The returned list is compared whole, so the order of the lines counts and a refused line must
 * leave the list empty.
 */
#include "platform/resource_pack.h"
#include "shell/service_redirect.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace
{

// A null block leaves the test block out, which differs from a block that is present but holds
// nothing; the table has a row for each.
std::unique_ptr<ResourcePack> PackWith(const QByteArray *block)
{
    ResourcePackWriter writer;
    // This block is there in both cases, so a pack without the test block is still not an empty
    // pack.
    writer.addDataBlock(1001, "roots");
    if (block)
        writer.addDataBlock(kTestInstallationResId, *block);
    auto pack = std::make_unique<ResourcePack>();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns one.
    EXPECT_TRUE(pack->loadFromBytes(writer.toBytes()));
    return pack;
}

// Only a test installation may send the service's connections elsewhere, only to this machine,
// and only by plain IP address; anything doubtful sends nothing anywhere else.
TEST(ServiceRedirect, OnlyLoopbackAddressesOfATestInstallationAreTaken)
{
    const QByteArray marker = QByteArray(kTestInstallationMarker) + '\n';
    struct Case {
        const char *Name;
        bool HasBlock;
        QByteArray Block;
        QStringList Expected;
    };
    const std::vector<Case> cases = {
        {"the double's own line", true, marker + "::127.0.0.1:4430\n", {"::127.0.0.1:4430"}},
        {"named hosts, IPv6 loopback",
         true,
         marker + "api.vk.com:443:127.0.0.2:5000\noauth.vk.com::[::1]:5001\n",
         {"api.vk.com:443:127.0.0.2:5000", "oauth.vk.com::[::1]:5001"}},
        {"no block", false, {}, {}},
        {"empty block", true, {}, {}},
        {"no marker", true, "::127.0.0.1:4430\n", {}},
        {"another marker", true, "torva installation\n::127.0.0.1:4430\n", {}},
        {"a public address", true, marker + "::10.0.0.1:4430\n", {}},
        {"a name for the target", true, marker + "::localhost:4430\n", {}},
        {"a name that starts like loopback", true, marker + "::127.0.0.1.example.com:443\n", {}},
        {"a short form of loopback", true, marker + "::127.1:4430\n", {}},
        {"IPv6 without brackets", true, marker + "::::1:4430\n", {}},
        {"IPv4 in brackets", true, marker + "::[127.0.0.1]:4430\n", {}},
        {"a long form of IPv6 loopback", true, marker + "::[0:0:0:0:0:0:0:1]:4430\n", {}},
        {"IPv6 loopback with a zone", true, marker + "::[::1%lo]:4430\n", {}},
        {"no port", true, marker + "::127.0.0.1\n", {}},
        {"port 0", true, marker + "::127.0.0.1:0\n", {}},
        {"port out of range", true, marker + "::127.0.0.1:70000\n", {}},
        {"a bad source port", true, marker + "api.vk.com:https:127.0.0.1:4430\n", {}},
        {"too few fields", true, marker + "127.0.0.1:4430\n", {}},
        {"one bad line spoils all", true, marker + "::127.0.0.1:4430\n::8.8.8.8:53\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<ResourcePack> pack = PackWith(c.HasBlock ? &c.Block : nullptr);
        EXPECT_EQ(ResolveServiceRedirect(*pack), c.Expected);
    }
}

// The program as it is built carries no test block.
TEST(ServiceRedirect, TheShippedResourceLibraryHasNoTestBlock)
{
    ResourcePack pack;
    ASSERT_TRUE(pack.load(QCoreApplication::applicationDirPath() + QStringLiteral("/UI/ui.dll")));
    EXPECT_FALSE(pack.hasDataBlock(kTestInstallationResId));
    EXPECT_TRUE(ResolveServiceRedirect(pack).isEmpty());
    EXPECT_FALSE(IsTestInstallation(pack));
}

} // namespace
