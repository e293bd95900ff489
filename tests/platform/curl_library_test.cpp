#include "platform/curl_library.h"
#include "platform/curl_share.h"
#include "platform/curl_transfer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{

struct UnusableCase {
    const char *FileName;
    // What the error must say, beside the file's name.
    const char *Says;
    // Only where the system has the file.
    bool Optional = false;
};

// A library that cannot serve the transfers fails every request as a connection that could not
// be made does, with the library's fault as the text, and nothing of it is called.
TEST(CurlLibraryTest, AnUnusableLibraryFailsEveryRequestWithItsFault)
{
    const UnusableCase cases[] = {
        {"libtorva-no-such-curl.so.4", "cannot open shared object file"},
        {"libz.so.1", "lacks curl_global_init"},
        // libcurl on GnuTLS would never let the certificate check see a connection.
        {"libcurl-gnutls.so.4", "not OpenSSL/3", true},
    };
    for (const UnusableCase &c : cases) {
        SCOPED_TRACE(c.FileName);
        if (c.Optional) {
            void *present = dlopen(c.FileName, RTLD_LAZY | RTLD_LOCAL);
            if (!present)
                continue;
            dlclose(present);
        }
        CurlLibrary library(c.FileName);
        EXPECT_EQ(library.Loaded(), nullptr);
        EXPECT_TRUE(library.Error().isEmpty());
        EXPECT_EQ(library.Load(), nullptr);
        const QString error = library.Error();
        EXPECT_TRUE(error.contains(QLatin1String(c.FileName))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.Says))) << error.toStdString();

        auto share = std::make_shared<CurlShare>(library);
        EXPECT_EQ(share->handle(), nullptr);
        CurlRequest request;
        request.Url = QStringLiteral("http://127.0.0.1:1/");
        request.Share = share;
        // The second one aborted from the start, which finds no transfer to wake.
        for (int attempt = 0; attempt < 2; ++attempt) {
            CurlTransfer transfer(library);
            if (attempt == 1)
                transfer.Abort();
            const CurlResponse response = transfer.Perform(request);
            EXPECT_EQ(response.Code, CURLE_FAILED_INIT);
            EXPECT_EQ(response.Error, error);
            EXPECT_EQ(response.Status, 0);
        }
        EXPECT_EQ(library.Loaded(), nullptr);
    }
}

// The library the program runs on opens once and serves from any later call.
TEST(CurlLibraryTest, TheSystemsLibraryOpensAndServes)
{
    CurlLibrary library("libcurl.so.4");
    const CurlApi *curl = library.Load();
    ASSERT_NE(curl, nullptr) << library.Error().toStdString();
    EXPECT_EQ(library.Loaded(), curl);
    EXPECT_EQ(library.Load(), curl);
    EXPECT_TRUE(library.Error().isEmpty());
    CurlShare share(library);
    EXPECT_NE(share.handle(), nullptr);
    EXPECT_EQ(QString::fromUtf8(curl->EasyStrerror(CURLE_COULDNT_CONNECT)),
              QStringLiteral("Couldn't connect to server"));
}

} // namespace
