/*
 * Runs picture, installer and upload requests through the client's worker against a test HTTP
 * server and checks the completion that comes back. The fixtures register their routes in SetUp; a
 * test then calls StartAll, queues a request on man and blocks in Next() until the answer arrives.
 * Bodies put on the server are kept aside so that what lands on disk, or in the upload handler,
 * can be compared byte for byte. Some of the state is global (screen density, VeltoWork's resource
 * pack and main window getter), so the order of setting up and tearing down matters. The FitBitmap
 * tests call the scaling directly and need no server.
 */
#include "client/https_worker.h"

#include "foundation/file_checks.h"
#include "foundation/message_bus.h"
#include "foundation/message_records.h"
#include "foundation/paths.h"
#include "platform/dpi_scale.h"
#include "platform/resource_pack.h"
#include "transport_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <set>

namespace
{

using torva::test::Completion;
using torva::test::TransportFixture;

QByteArray Encode(const QImage &image, const char *format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

QImage Filled(int width, int height, QImage::Format format, QColor color)
{
    QImage image(width, height, format);
    // A new QImage holds uninitialised pixels, so the fill is what makes the encoded bytes
    // predictable.
    image.fill(color);
    return image;
}

// Columns alternately black and white: halving turns it into an even grey, any filter that
// reaches further than one pair of columns does not.
QImage Stripes(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

class PictureTest : public TransportFixture
{
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        // The sizes expected below (302, 64, 60) are pixels at 96 per inch. The cache is cleared
        // after the change so that nothing worked out for another density is reused.
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
        Serve("/img/a.png", Encode(Filled(40, 20, QImage::Format_RGB32, Qt::red), "PNG"),
              "image/png");
        // PNG is lossless, so the one-pixel stripes survive encoding; JPEG would blur them.
        Serve("/img/big.png", Encode(Stripes(604, 302), "PNG"), "image/png");
        // Half transparent, so the picture has an alpha channel to keep: the expected format is 32
        // bit where the opaque pictures give 24.
        Serve("/img/sticker.png",
              Encode(Filled(512, 256, QImage::Format_ARGB32, QColor(0, 0, 255, 128)), "PNG"),
              "image/png");
        Serve("/img/photo.jpg", Encode(Filled(30, 20, QImage::Format_RGB32, Qt::green), "JPG"),
              "image/jpeg");
        Serve("/img/text", "not a picture", "text/plain");
        server->Get("/img/go", [](const httplib::Request &, httplib::Response &res) {
            // Location has no host, so the final address is resolved against the one that was
            // asked.
            res.status = 302;
            res.set_header("Location", "/img/a.png");
        });
    }

    // The handler runs after Serve has returned, so it holds its own copy of body. type is
    // captured as a bare pointer and must outlive the server; the callers pass string literals.
    void Serve(const std::string &path, const QByteArray &body, const char *type)
    {
        served[path] = body;
        server->Get(path, [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_content(body.toStdString(), type);
        });
    }

    // A missing file reads as empty, which then differs from the non-empty body it is compared
    // with.
    static QByteArray ReadFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    Completion Fetch(const std::string &path, uint32_t flags, int32_t tag = kImageAvatar,
                     int64_t data2 = 0)
    {
        // EXPECT rather than ASSERT, because gtest's fatal checks can't be used in a function that
        // returns a value. With one request queued at a time, the next completion belongs to it.
        EXPECT_TRUE(man->AddImageRequest(tag, 1, Url("pp.userapi.com", path), flags, data2));
        return Next();
    }

    std::map<std::string, QByteArray> served;
};

TEST_F(PictureTest, ARedirectedPictureIsCachedUnderBothAddressesAndServedFromThere)
{
    StartAll();
    const QString requested = Url("pp.userapi.com", "/img/go");
    const QString final = Url("pp.userapi.com", "/img/a.png");
    // Without rfCacheFirst this goes to the network, and rfSaveToCache leaves the copies that the
    // second half reads.
    Completion done = Fetch("/img/go", rfSaveToCache | rfDecode);
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_EQ(done.Req.Url, final);
    EXPECT_EQ(done.Req.OrigUrl, requested);
    EXPECT_TRUE(done.HasBitmap);
    EXPECT_EQ(done.BitmapWidth, 40);
    EXPECT_EQ(done.Picture.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(ReadFile(GetPhotoCachePath(requested)), served["/img/a.png"]);
    EXPECT_EQ(ReadFile(GetPhotoCachePath(final)), served["/img/a.png"]);
    // The count is taken here instead of being written as a number, because following the redirect
    // costs requests of its own. If it is unchanged at the end, the later fetches stayed off the
    // network.
    const size_t fetched = server->RequestCount();

    // Both names now come from the disk cache, decoded or only looked up.
    done = Fetch("/img/go", rfCacheFirst | rfDecode);
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_TRUE(done.Req.Flags & rfFromCache);
    EXPECT_TRUE(done.HasBitmap);
    EXPECT_EQ(done.BitmapHeight, 20);
    // No rfDecode this time: the cache hit is reported by its flag, and no bitmap comes with it.
    done = Fetch("/img/a.png", rfCacheFirst);
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_TRUE(done.Req.Flags & rfFromCache);
    EXPECT_FALSE(done.HasBitmap);
    EXPECT_EQ(server->RequestCount(), fetched);
}

TEST_F(PictureTest, APictureMissingFromTheCacheComesFromTheNetworkOnce)
{
    StartAll();
    const Completion done = Fetch("/img/photo.jpg", rfCacheFirst | rfDecode | rfSaveToCache);
    EXPECT_EQ(done.Error.Code, 0);
    // A miss removes rfCacheFirst from the request's flags, and rfFromCache is not set, so the
    // receiver can tell that the picture came from the network.
    EXPECT_FALSE(done.Req.Flags & (rfFromCache | rfCacheFirst));
    EXPECT_TRUE(done.HasBitmap);
    EXPECT_EQ(server->RequestCount(), 1u);
    // Leaves time for a second completion to show up, in case the cache miss were reported as well
    // as the download.
    torva::test::processEventsFor(100);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(ReadFile(GetPhotoCachePath(Url("pp.userapi.com", "/img/photo.jpg"))),
              served["/img/photo.jpg"]);
}

// One row of the decoding table. Width, Height and Format are compared when Bitmap is true; rows
// without a bitmap fill them with zeros and pfDevice.
struct DecodeCase {
    const char *Name;
    const char *Path;
    uint32_t Flags;
    int32_t Tag;
    int64_t Data2;
    bool Bitmap;
    int32_t Width;
    int32_t Height;
    TPixelFormat Format;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of DecodeCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.Name;
}

class DecodeTest : public PictureTest, public ::testing::WithParamInterface<DecodeCase>
{
};

TEST_P(DecodeTest, DecodedPicturesAreShrunkAndMadeOpaqueAsAsked)
{
    StartAll();
    const DecodeCase &c = GetParam();
    const Completion done = Fetch(c.Path, c.Flags, c.Tag, c.Data2);
    EXPECT_EQ(done.Error.Code, 0);
    // Fatal, so that a missing bitmap doesn't go on to fail the size and pixel checks too.
    ASSERT_EQ(done.HasBitmap, c.Bitmap);
    if (!c.Bitmap)
        return;
    EXPECT_EQ(done.BitmapWidth, c.Width);
    EXPECT_EQ(done.BitmapHeight, c.Height);
    EXPECT_EQ(done.BitmapFormat, c.Format);
    if (c.Flags & rfOpaque) {
        for (int y = 0; y < done.Picture.height(); ++y)
            for (int x = 0; x < done.Picture.width(); ++x)
                ASSERT_EQ(qAlpha(done.Picture.pixel(x, y)), 255);
    }
}

// Worked sizes: the 604x302 preview is halved to 302x151, and the 512x256 sticker shrinks eight
// times to 64x32. rfResize alone is not enough, as the avatar row keeps 604x302. rfOpaque yields
// 32 bit even for a JPEG, which has no alpha. Text that can't be decoded gives no bitmap but still
// error 0. The row names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Pictures, DecodeTest,
    ::testing::Values(
        DecodeCase{"PreviewToPhotoWidth", "/img/big.png", rfDecode | rfResize, kImagePreview,
                   kMsgAttachPhoto, true, 302, 151, pf24bit},
        DecodeCase{"StickerToPreviewBox", "/img/sticker.png", rfDecode | rfResize, kImageSticker, 0,
                   true, 64, 32, pf32bit},
        DecodeCase{"AvatarsAreNotResized", "/img/big.png", rfDecode | rfResize, kImageAvatar, 0,
                   true, 604, 302, pf24bit},
        DecodeCase{"NoResizeWithoutTheFlag", "/img/sticker.png", rfDecode, kImageSticker, 0, true,
                   512, 256, pf32bit},
        DecodeCase{"OpaqueJpeg", "/img/photo.jpg", rfDecode | rfOpaque, kImageAvatar, 0, true, 30,
                   20, pf32bit},
        DecodeCase{"NotAPicture", "/img/text", rfDecode, kImageAvatar, 0, false, 0, 0, pfDevice},
        DecodeCase{"NoDecodeNoBitmap", "/img/a.png", 0, kImageAvatar, 0, false, 0, 0, pfDevice}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(FitBitmapTest, AnExactHalfIsABoxAverage)
{
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.assign(Stripes(604, 302, QImage::Format_ARGB32)));
    ASSERT_EQ(bitmap.pixelFormat(), pf32bit);
    THttpsThread::FitBitmap(bitmap, 302);
    ASSERT_EQ(bitmap.width(), 302);
    ASSERT_EQ(bitmap.height(), 151);
    const QImage result = bitmap.toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
            colours.insert(result.pixel(x, y));
    // Each output pixel averages one black and one white column: (0 + 255) / 2 = 127.5, cut to
    // 127. A set with a single colour proves that for the whole picture, edges included.
    EXPECT_EQ(colours, std::set<QRgb>{qRgba(127, 127, 127, 255)});
}

TEST(FitBitmapTest, OtherFormatsBecome24BitAndSmallPicturesStay)
{
    Bitmap palette;
    ASSERT_TRUE(palette.setFormatAndSize(pf8bit, 300, 100));
    // 300x100 fitted to 60 is divided by 5, giving 60x20.
    THttpsThread::FitBitmap(palette, 60);
    EXPECT_EQ(palette.pixelFormat(), pf24bit);
    EXPECT_EQ(palette.width(), 60);
    EXPECT_EQ(palette.height(), 20);

    Bitmap small;
    ASSERT_TRUE(small.setFormatAndSize(pf32bit, 50, 60));
    // The height equals the limit exactly and the width is below it, so nothing is scaled: the
    // limit is inclusive.
    THttpsThread::FitBitmap(small, 60);
    EXPECT_EQ(small.width(), 50);
    EXPECT_EQ(small.height(), 60);
}

TEST_F(PictureTest, AFileDownloadIsWrittenToItsPath)
{
    StartAll();
    const QString path = home.filePath(QStringLiteral("setup.bin"));
    ASSERT_TRUE(
        man->AddFileRequest(kFileTagInstaller, Url("pp.userapi.com", "/img/photo.jpg"), path));
    const Completion done = Next();
    // File downloads complete with kind 'f', where the uploads below complete with 'm'.
    EXPECT_EQ(done.Kind, 'f');
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_EQ(ReadFile(path), served["/img/photo.jpg"]);
}

// Installers are judged by the worker, before the main thread hears of them.
class InstallerTest : public TransportFixture
{
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        savedModule = VeltoWork.ResModule;
        auto pack = std::make_shared<ResourcePack>();
        // Both root blocks hold the test CA, so a signer issued by it chains to a root the worker
        // knows.
        ASSERT_TRUE(pack->loadFromBytes(torva::test::MakeUiPack(
            torva::test::MakeRootsBlock({{Ca->CommonName(), Ca->CertPem()}}),
            torva::test::MakeRootsBlock({{Ca->CommonName(), Ca->CertPem()}}))));
        VeltoWork.ResModule = pack;
        good = torva::test::MakeInstaller("#!/bin/sh\nexit 0\n", 1, 3, 3, 0,
                                          Ca->IssueSigner(ExpectedPublisher()));
        QByteArray tampered = good;
        // The copy detaches on this write, so good keeps its bytes. One changed byte is enough to
        // spoil the verdict while the version stays readable.
        tampered[3] = 'X';
        for (const auto &[path, answer] : {std::pair{"/good", good}, std::pair{"/bad", tampered}}) {
            // The init-capture copies the body: C++17 doesn't let a lambda capture a structured
            // binding by name, and the pairs are gone after the loop.
            server->Get(path, [body = answer](const httplib::Request &, httplib::Response &res) {
                res.set_content(body.toStdString(), "application/octet-stream");
            });
        }
        server->Post("/method/execute.getVerInfo",
                     [](const httplib::Request &, httplib::Response &res) {
                         res.set_content("{\"response\":{\"maj\":1}}", "application/json");
                     });
    }

    void TearDown() override
    {
        // The pack is global to the process, so later tests would otherwise run with the test
        // roots.
        VeltoWork.ResModule = savedModule;
        TransportFixture::TearDown();
    }

    std::shared_ptr<const ResourcePack> savedModule;
    QByteArray good;
};

TEST_F(InstallerTest, ADownloadedInstallerComesWithItsVersionAndVerdict)
{
    StartAll();
    const QString path = home.filePath(QStringLiteral("torvasetup.exe"));
    ASSERT_TRUE(man->AddFileRequest(kFileTagInstaller, Url("pp.userapi.com", "/good"), path));
    EXPECT_EQ(Next().Req.FileInfo, (TFileVerInfo{1, 3, 3, 0, true, true}));

    // Same path as before, so a verdict left over from the good file would show up here.
    ASSERT_TRUE(man->AddFileRequest(kFileTagInstaller, Url("pp.userapi.com", "/bad"), path));
    EXPECT_EQ(Next().Req.FileInfo, (TFileVerInfo{1, 3, 3, 0, false, false}));
}

TEST_F(InstallerTest, TheVersionAnswerTellsWhichInstallerIsAlreadyThere)
{
    StartAll();
    options.AccessToken = QStringLiteral("token");
    ASSERT_TRUE(man->AddMethodRequest(kMethodGetVerInfo, {}, true, 0, 0, 0));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    // With no file at GetInstallerPath() the answer carries a default record.
    EXPECT_EQ(done.Req.FileInfo, TFileVerInfo());

    QFile file(GetInstallerPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(good);
    // QFile buffers its writes, so the file must be closed before the worker reads it.
    file.close();
    ASSERT_TRUE(man->AddMethodRequest(kMethodGetVerInfo, {}, true, 0, 0, 0));
    done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_EQ(done.Req.FileInfo, (TFileVerInfo{1, 3, 3, 0, true, true}));
}

// Adds a stand-alone main window that collects progress messages, and an upload route that keeps
// what the server received.
class UploadTest : public TransportFixture
{
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
        mainWnd = std::make_unique<MessageTarget>([this](AppMessage &m) {
            // The own-message check comes before the payload is touched, since any_cast throws
            // when the type differs.
            if (m.Msg == AM_UPLOADPROGRESS && IsOwnMessage(m.LParam))
                progress.push_back(std::any_cast<TUploadProgress>(m.Payload));
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd->handle(); };
        // Runs on a server thread. The tests read received and receivedName after Next() has
        // returned, when the answer has already been sent.
        server->Post("/upload", [this](const httplib::Request &req, httplib::Response &res) {
            const httplib::MultipartFormData file = req.get_file_value("photo");
            received = QByteArray::fromStdString(file.content);
            receivedName = QString::fromStdString(file.filename);
            res.set_content("{\"response\":\"saved\"}", "application/json");
        });
    }

    void TearDown() override
    {
        // The getter captures this, so it must not outlive the fixture.
        VeltoWork.GetMainWnd = nullptr;
        TransportFixture::TearDown();
    }

    QString WriteFile(const char *name, const QByteArray &data)
    {
        const QString path = home.filePath(QString::fromUtf8(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        // The file is flushed and closed as it goes out of scope here, before the caller queues
        // the upload.
        return path;
    }

    std::unique_ptr<MessageTarget> mainWnd;
    std::vector<TUploadProgress> progress;
    QByteArray received;
    QString receivedName;
};

TEST_F(UploadTest, ALargeFileArrivesWholeWithProgressInPercentSteps)
{
    StartAll();
    // The extra 17 bytes keep the size off any round block size, so the last piece is a partial
    // one. The fixed seed repeats the same data on each run.
    QByteArray data(10 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : data)
        byte = char(generator.bounded(256));
    const QString path = WriteFile("Фото.jpg", data);
    ASSERT_TRUE(
        man->AddUploadRequest(kUploadPhoto, 2000000005, 77, Url("pu.vk.com", "/upload"), path, 0));
    const Completion done = Next(30000);
    EXPECT_EQ(done.Kind, 'm');
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_EQ(done.Body, "{\"response\":\"saved\"}");
    EXPECT_FALSE(done.HasBitmap);
    // Compared inside EXPECT_TRUE so that a failure doesn't print ten megabytes.
    EXPECT_TRUE(received == data);
    EXPECT_EQ(receivedName, QString::fromUtf8("Фото.jpg"));

    // Progress messages may still be queued when the completion arrives.
    torva::test::processEventsFor(50);
    ASSERT_FALSE(progress.empty());
    // Percentages that rise strictly from 1 to 100 make at most 100 messages, however many pieces
    // the file is sent in.
    EXPECT_LE(progress.size(), 100u);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].PeerId, 2000000005);
        EXPECT_EQ(progress[i].AttachId, 77);
        if (i > 0) {
            EXPECT_GT(progress[i].Percent, progress[i - 1].Percent);
        }
    }
    EXPECT_EQ(progress.back().Percent, 100);
}

TEST_F(UploadTest, AFileThatCantBeReadIsNeverSent)
{
    StartAll();
    ASSERT_TRUE(man->AddUploadRequest(kUploadDocument, 5, 1, Url("pu.vk.com", "/upload"),
                                      home.filePath(QStringLiteral("missing.pdf")), 0));
    const Completion done = Next();
    EXPECT_EQ(done.Error.Code, kHttpsUploadBodyFailed);
    // The unreadable file is noticed before anything reaches the server, so no request is counted.
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(UploadTest, APhotoUploadBringsAPreviewAndADocumentNone)
{
    StartAll();
    // The upper-case extension must not keep the file from getting a preview. 300x200 fitted to 60
    // is divided by 5, giving 60x40.
    const QString photo =
        WriteFile("shot.PNG", Encode(Filled(300, 200, QImage::Format_RGB32, Qt::blue), "PNG"));
    ASSERT_TRUE(man->AddUploadRequest(kUploadPhoto, 5, 1, Url("pu.vk.com", "/upload"), photo,
                                      rfMakePreview));
    Completion done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    ASSERT_TRUE(done.HasBitmap);
    EXPECT_EQ(done.BitmapWidth, 60);
    EXPECT_EQ(done.BitmapHeight, 40);

    // rfMakePreview is set here too; a document ignores it without an error.
    const QString document = WriteFile("notes.txt", "plain text");
    ASSERT_TRUE(man->AddUploadRequest(kUploadDocument, 5, 2, Url("pu.vk.com", "/upload"), document,
                                      rfMakePreview));
    done = Next();
    EXPECT_EQ(done.Error.Code, 0);
    EXPECT_FALSE(done.HasBitmap);
}

} // namespace
