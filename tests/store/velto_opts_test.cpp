/*
 * Checks how the program's options and the sign-in session are encoded, loaded from the settings
 * table, changed and written back. The first tests run the session text functions alone; the rest
 * build an options object over a real store in a temporary folder. Options reach that store and
 * the timers through the globals BaseSQL and MultiTimers, so these must be set before a load and
 * follow each reopening. A setter marks a value and arms a timer, the event loop fires the save,
 * and the tests then compare the stored text. Two sweeps repeat a save or a load with the first,
 * second, third and further engine call failing, until a run ends without reaching the failure.
 */
#include "store/velto_opts.h"

#include "foundation/log.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "store/stored_session.h"
#include "store_fixture.h"
#include "support/event_loop.h"
#include "support/sqlite_faults.h"

#include <QDateTime>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using torva::test::processEventsFor;
using torva::test::processEventsUntil;

TEST(StoredSession, QueryTextAndRoundTrips)
{
    EXPECT_EQ(SessionQueryText({}), "?v1=0&v2=&v3=0&v4=0&v5=0");
    // Everything but letters and digits is percent-encoded with capital hex digits, even the minus
    // of a number and the characters -._~ that URLs usually leave alone. So -42 becomes %2D42.
    EXPECT_EQ(SessionQueryText({-42, "a-b.c_d~e f", 86400, 1500000000, 0x7fffffff}),
              "?v1=%2D42&v2=a%2Db%2Ec%5Fd%7Ee%20f&v3=86400&v4=1500000000&v5=2147483647");

    // The cases take an id beyond 32 bits, negative numbers, and a token with Cyrillic letters and
    // the characters + & =, which would split or change the query text if they went in unescaped.
    const TStoredSession cases[] = {
        {},
        {123456789012LL, "0123456789abcdef.-_~", 0, 1712345678, 140492255},
        {-2000000001, QString::fromUtf8("токен+плюс&amp=x"), -1, -5, 1},
    };
    for (const TStoredSession &session : cases) {
        const QString stored = EncodeSession(session);
        const auto decoded = DecodeSession(stored);
        ASSERT_TRUE(decoded) << stored.toStdString();
        EXPECT_EQ(*decoded, session) << session.AccessToken.toStdString();
    }
}

TEST(StoredSession, DamagedValuesAreRefusedEmptyIsSignedOut)
{
    // A null string is a valid answer, the signed-out session, and must stay distinct from the
    // empty optional that damaged text gives.
    const auto empty = DecodeSession(QString());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, TStoredSession{});

    // Two different refusals: text that is not Base64 at all, then sound Base64 whose content is
    // not a session.
    EXPECT_FALSE(DecodeSession("not base64 !!!"));
    EXPECT_FALSE(DecodeSession(QString::fromLatin1(QByteArray("plain text").toBase64())));
    // A truncated stream.
    const QString good = EncodeSession({5, "token", 0, 0, 0});
    // The division binds before the &, so the cut is half the length rounded down to a multiple of
    // 4: 44 characters give 22, then 20. Base64 works in groups of 4, so the rest still decodes
    // and the refusal must come from the shortened content.
    EXPECT_FALSE(DecodeSession(good.left(good.size() / 2 & ~3)));
    // Line breaks inside the Base64 text are skipped.
    const auto wrapped = DecodeSession(good.left(8) + "\r\n" + good.mid(8));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->AccessToken, "token");
}

TEST(StoredSession, MachineMarkerAndSeed)
{
    // The marker lies in a window of 2^25 values above 5000000000 and depends on the program's
    // path, so two installations on one host get different markers.
    const int64_t marker = MachineMarkerOf("/opt/torva/torva", "host");
    EXPECT_GE(marker, 5000000000LL);
    EXPECT_LE(marker, 5000000000LL + (1LL << 25));
    EXPECT_NE(marker, MachineMarkerOf("/opt/other/torva", "host"));
    // The whole multiples of 65536 leave no trace in the result: only the remainder 10 counts, and
    // 40960 is 10 * 4096.
    EXPECT_EQ(NewCurGuidAt(marker, 65536LL * 7 + 10), marker + 40960);
}

// Gives each test an open store, timers and a 96 DPI screen, and puts the globals back afterwards
// so that no test sees the state of another.
class OptsFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The folder and the temporary data path have to exist before the store is opened below.
        StoreFixture::SetUp();
        SetScreenPixelsPerInch(96);
        MultiTimers = &timers;
        ASSERT_TRUE(reopen());
        // Taken after reopen(), which replaces the store object. A test that reopens must set this
        // pointer again.
        BaseSQL = base.get();
        VeltoWork.Closing = false;
    }

    void TearDown() override
    {
        // The options go first, while the store and the timers they work with still exist; the
        // pointer is cleared before the base class destroys the store.
        opts.reset();
        BaseSQL = nullptr;
        MultiTimers = nullptr;
        VeltoWork.Closing = false;
        SetScreenPixelsPerInch(96);
        StoreFixture::TearDown();
    }

    TVeltoOpts &load()
    {
        // The new object is built before the old one is destroyed, so tests that load a second
        // time reset opts first. References returned earlier are dead after that.
        opts = std::make_unique<TVeltoOpts>();
        // The result is dropped here; tests that need to know whether the load worked call Load()
        // themselves.
        opts->Load();
        return *opts;
    }

    QString stored(const QString &key)
    {
        // Reads the table, not the options. A failed read, a missing key and an empty stored text
        // give three different answers, which the save sweep relies on for its cleared proxy host.
        const auto read = base->ReadSetting(key);
        if (!read)
            return QStringLiteral("<failed>");
        return read->Found ? read->Text : QStringLiteral("<absent>");
    }

    bool saved()
    {
        // The save timer fires only while events are processed, so this runs the loop until no
        // change is left unsaved or the time is up.
        return processEventsUntil([&] { return !opts->IsModified(); }, 2000);
    }

    // Declared before opts, so that on destruction the options go before the timers.
    TMultiTimers timers;
    std::unique_ptr<TVeltoOpts> opts;
};

TEST_F(OptsFixture, FreshProfileDefaultsAndWhatIsStored)
{
    SetScreenPixelsPerInch(144);
    TVeltoOpts &o = load();
    EXPECT_EQ(o.Opts.CurToast.Value, 2);
    EXPECT_EQ(o.Opts.ToastAlign.Value, 1);
    EXPECT_TRUE(o.Opts.CloseMinimize.Value);
    // 375 is 250 pixels at 96 DPI brought to 144: 250 * 144 / 96.
    EXPECT_EQ(o.Opts.MainSplitLeft.Value, 375);
    EXPECT_EQ(o.Opts.MainScreenDpi.Value, 144);
    EXPECT_TRUE(o.Opts.Lang.Value.endsWith(".uil"));
    EXPECT_EQ(o.Opts.Skin.Value, "Velto.uis");
    EXPECT_EQ(o.Opts.Background.Value, "001.jpg");
    EXPECT_EQ(o.Opts.HotKeys.MainValue, 24653);
    EXPECT_EQ(o.Opts.HotKeys.ReadValue, 24654);
    EXPECT_EQ(o.Opts.GuidMarker.Value, GetMachineMarker());
    EXPECT_GT(o.Opts.CurGuid.Value, 5000000000LL);

    // No setter was called: loading a fresh profile by itself leaves values to save, among them
    // the new counter and its marker.
    ASSERT_TRUE(saved());
    EXPECT_EQ(stored("Lang"), o.Opts.Lang.Value);
    EXPECT_EQ(stored("MainScreenDpi"), "144");
    EXPECT_EQ(stored("CurGuid"), QString::number(o.Opts.CurGuid.Value));
    EXPECT_EQ(stored("GuidMarker"), QString::number(o.Opts.GuidMarker.Value));
    // The sizes measured at that density go with it.
    EXPECT_EQ(stored("MainSplitLeft"), "375");
    // Options still at their defaults are not written, and without a session change there is no
    // session text either.
    EXPECT_EQ(stored("PlaySound"), "<absent>");
    EXPECT_EQ(stored("URL"), "<absent>");
}

TEST_F(OptsFixture, OneArmedTimerSavesEveryChangeInOneGo)
{
    TVeltoOpts &o = load();
    ASSERT_TRUE(saved());

    o.SetPlaySound(false);
    EXPECT_TRUE(timers.IsEnabled(o.SaveTimer));
    // Setting the same value again and changing another option must both be covered by the timer
    // already armed.
    o.SetPlaySound(false);
    o.SetTextSize(2);
    // No event has been processed since the setters, so the timer had no chance to fire.
    EXPECT_EQ(stored("PlaySound"), "<absent>") << "nothing is written before the timer";
    ASSERT_TRUE(saved());
    EXPECT_FALSE(timers.IsEnabled(o.SaveTimer));
    EXPECT_EQ(stored("PlaySound"), "0");
    EXPECT_EQ(stored("TextSize"), "2");
    EXPECT_EQ(stored("URL"), "<absent>") << "only a session change rewrites the session";

    // The expiry time is part of the session, so this change does rewrite the text under URL.
    o.SetExpiresIn(3600);
    ASSERT_TRUE(saved());
    const auto session = DecodeSession(stored("URL"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ExpiresIn, 3600);
}

TEST_F(OptsFixture, TheLogFollowsTheOptionWhileTheOptionsExist)
{
    const QString path = GetLogFileName();
    TVeltoOpts &o = load();
    // The option is off after loading an empty profile, so this line must not reach the file.
    WriteLog("hidden while the option is off");
    o.SetWriteLog(true);
    WriteLog("written while on");
    // Without an options object the log writes again, whatever the option last said. The reference
    // o must not be used from here on.
    opts.reset();
    WriteLog("written without options");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(text.contains("hidden"));
    EXPECT_TRUE(text.contains("written while on"));
    EXPECT_TRUE(text.contains("written without options"));
}

TEST_F(OptsFixture, ClosingSkipsTheTimedSaveButNotTheFinalFlush)
{
    TVeltoOpts &o = load();
    ASSERT_TRUE(saved());
    // Set before the change, so that the save timer meets a closing program. The wait below gives
    // it time to fire, and the value must still be unsaved.
    VeltoWork.Closing = true;
    o.SetWriteLog(true);
    processEventsFor(400);
    EXPECT_EQ(stored("WriteLog"), "<absent>");
    EXPECT_TRUE(o.IsModified());
    // A direct call writes even while closing; this is how the last changes get into the store.
    o.Save();
    EXPECT_EQ(stored("WriteLog"), "1");
    EXPECT_FALSE(o.IsModified());
}

TEST_F(OptsFixture, StoredValuesAreClampedScaledAndReadOneByOne)
{
    base->WriteString("MainScreenDpi", "96");
    base->WriteString("MainSplitLeft", "250");
    base->WriteString("MainLeft", "10");
    base->WriteString("MainWidth", "800");
    base->WriteString("MainHeight", "600");
    base->WriteString("MainState", "5");
    base->WriteString("ProxyType", "7");
    base->WriteString("ProxyHost", "proxy.local");
    base->WriteString("URL", "#corrupt#");
    base->WriteString("Skin", "Dark.uis");
    base->WriteString("SendKey", "x1");
    // The stored sizes belong to 96 DPI and the screen now has 144, so the load multiplies them by
    // 1.5.
    SetScreenPixelsPerInch(144);

    TVeltoOpts &o = load();
    EXPECT_EQ(o.Opts.MainSplitLeft.Value, 375);
    EXPECT_EQ(o.Opts.MainWindow.Rect.Left, 10);
    // Only the size is scaled, not the position: the left edge stays at 10 and the width 800
    // becomes 1200. Below, the height 600 becomes 900 from a top of 0.
    EXPECT_EQ(o.Opts.MainWindow.Rect.Right, 10 + 1200);
    EXPECT_EQ(o.Opts.MainWindow.Rect.Bottom, 900);
    // A stored number outside the known range, like 5 here and the proxy type 7, falls back to 0
    // instead of being kept. The unreadable SendKey text x1 ends as 0 too.
    EXPECT_EQ(o.Opts.MainWindow.State, 0);
    EXPECT_EQ(o.Opts.Proxy.Type, 0);
    EXPECT_EQ(o.Opts.Proxy.Host, "proxy.local");
    // A damaged session signs out and leaves the other options loaded.
    EXPECT_EQ(o.Opts.UserId.Value, 0);
    EXPECT_TRUE(o.Opts.AccessToken.Value.isEmpty());
    EXPECT_EQ(o.Opts.Skin.Value, "Dark.uis");
    EXPECT_EQ(o.Opts.SendKey.Value, 0);
    // Lang was never stored, so its default has to be filled in although the session was damaged.
    EXPECT_FALSE(o.Opts.Lang.Value.isEmpty());
}

TEST_F(OptsFixture, ChangingOneSizeRestoresTheOtherInTheNewDensity)
{
    base->WriteString("MainScreenDpi", "96");
    base->WriteString("MainWidth", "800");
    base->WriteString("MainHeight", "600");
    base->WriteString("MainSplitLeft", "250");
    SetScreenPixelsPerInch(144);
    TVeltoOpts &o = load();
    ASSERT_TRUE(saved());

    // One stored density covers both sizes. If only the split and the density were written, the
    // width 800 would later be taken for 144-DPI pixels and not be scaled.
    o.SetMainSplitLeft(400);
    ASSERT_TRUE(saved());
    EXPECT_EQ(stored("MainScreenDpi"), "144");
    EXPECT_EQ(stored("MainSplitLeft"), "400");
    EXPECT_EQ(stored("MainWidth"), "1200") << "the window must not keep 96-DPI pixels under 144";

    // Reading back at 144 gives the same sizes.
    opts.reset();
    // The stored density now equals the screen's, so nothing is scaled twice: the width stays 1200
    // and does not become 1800.
    TVeltoOpts &again = load();
    EXPECT_EQ(again.Opts.MainWindow.Rect.Right, 1200);
    EXPECT_EQ(again.Opts.MainSplitLeft.Value, 400);
}

TEST_F(OptsFixture, MigrationsByStoredVersion)
{
    // The limit lies between these two versions: a load under 21 drops the stored emojis, one
    // under 22 keeps them. The value is written anew in each round, so the second does not depend
    // on what the first left.
    for (int version : {21, 22}) {
        base->WriteString("RecentEmojis", QString::fromLatin1(QByteArray("\x01\x02").toBase64()));
        base->BaseVer = version;
        TVeltoOpts &o = load();
        EXPECT_EQ(o.Opts.RecentEmojis.Value.isEmpty(), version == 21) << version;
        opts.reset();
    }
}

TEST_F(OptsFixture, SettersAndSessionRoundTrip)
{
    TVeltoOpts &o = load();
    o.SetTrayInformed(true);
    // Turning the tray icon off also takes back the mark that the user was informed about it.
    o.SetTrayIcon(false);
    EXPECT_FALSE(o.Opts.TrayInformed.Value);

    o.SetUserId(-77);
    o.SetAccessToken("tok.en-1");
    o.SetTokenTime(1700000000);
    o.SetScope(4096);
    o.SetProxy(TProxyInfo::Create("h", 8080, 5, "u", "p"));
    // The explicit length is needed, as the bytes start with a zero at which a plain C string
    // would end.
    o.SetRecentEmojis(QByteArray("\x00\xff", 2));
    ASSERT_TRUE(saved());

    opts.reset();
    TVeltoOpts &again = load();
    EXPECT_EQ(again.Opts.UserId.Value, -77);
    EXPECT_EQ(again.Opts.AccessToken.Value, "tok.en-1");
    EXPECT_EQ(again.Opts.TokenTime.Value, 1700000000);
    EXPECT_EQ(again.Opts.Scope.Value, 4096);
    EXPECT_EQ(again.Opts.Proxy.Port, 8080);
    EXPECT_EQ(again.Opts.Proxy.Type, 5);
    EXPECT_EQ(again.Opts.RecentEmojis.Value, QByteArray("\x00\xff", 2));

    int flushes = 0;
    again.OnFlushSslSessions = [&] { ++flushes; };
    // Set to true first, so that the check below shows that Logout itself clears it.
    VeltoWork.IgnoreSslErrors = true;
    again.Logout();
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(VeltoWork.IgnoreSslErrors);
    EXPECT_EQ(again.Opts.UserId.Value, 0);
    ASSERT_TRUE(saved());
    // After the logout the stored text must still decode, and to the signed-out session, so the
    // old token is gone from the store as well.
    const auto session = DecodeSession(stored("URL"));
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, TStoredSession{});
}

TEST_F(OptsFixture, CurGuidIsSavedAtOnceAndResetAllRestoresDefaults)
{
    TVeltoOpts &o = load();
    ASSERT_TRUE(saved());
    // The counter does not wait for the timer: the store is read back with no event processed in
    // between.
    o.SetCurGuid(o.Opts.CurGuid.Value + 1);
    EXPECT_EQ(stored("CurGuid"), QString::number(o.Opts.CurGuid.Value));

    o.SetUserId(5);
    o.SetPlaySound(false);
    ASSERT_TRUE(saved());
    // The reset reaches the store within the call too: both keys saved above are gone at once, not
    // rewritten with default values.
    o.ResetAll();
    EXPECT_EQ(o.Opts.UserId.Value, 0);
    EXPECT_TRUE(o.Opts.PlaySound.Value);
    EXPECT_EQ(stored("PlaySound"), "<absent>");
    EXPECT_EQ(stored("URL"), "<absent>");
}

// A save that meets one passing failure, of an allocation of the engine or of a read or write of
// the file, leaves the file with every changed value or with none, and clears the marks only of
// what the file holds; the next save writes what is still marked. The counter of local ids, saved
// at once, goes the same road: its new value is marked saved only when the file holds it.
using TSaveFaults = torva::test::SweepShare;

class OptsSaveFaults : public OptsFixture, public testing::WithParamInterface<TSaveFaults>
{
protected:
    // A key as the file holds it before the save and as the save writes it.
    struct TKey {
        // Before and After use the texts of stored(), so "<absent>" stands for a key with no row.
        QString Key, Before, After;
    };

    // The runs whose outcome was wrong.
    std::vector<int64_t> sweepSave(torva::test::NthCall &call, int64_t first, int64_t step)
    {
        // Collects each n for which failing the n-th call gave a wrong outcome. An empty result
        // means the whole sweep passed.
        std::vector<int64_t> wrong;
        EXPECT_TRUE(reopen());
        BaseSQL = base.get();
        // Keys spread over pages that a save has to read from the file.
        for (int i = 0; i < 60; ++i) {
            // The fillers come to 60 * 400 = 24000 characters. Lang and ProxyHost are put in after
            // numbers 20 and 40, so that they lie apart from each other and from keys added later.
            base->WriteString("Filler" + QString::number(i), QString(400, QChar('a' + i % 26)));
            if (i == 20)
                base->WriteString("Lang", "en.uil");
            if (i == 40)
                base->WriteString("ProxyHost", "proxy.local");
        }
        load();
        if (!saved()) {
            ADD_FAILURE() << "the loaded defaults were not saved";
            return wrong;
        }
        // Read before the options go: it is the stored value from which each run counts one up.
        const int64_t guid = opts->Opts.CurGuid.Value;
        opts.reset();
        BaseSQL = nullptr;
        base.reset();
        // Copied only after the store is closed, so that no open connection is still working on
        // the files.
        const QMap<QString, QByteArray> healthy = folderFiles();

        const TStoredSession session{77, "token-2", 0, 1700000000, 0};
        const std::vector<TKey> keys = {
            {"Lang", "en.uil", "de.uil"},
            // Cleared, and written as the empty text it is.
            {"ProxyHost", "proxy.local", ""},
            // Not stored before.
            {"TextSize", "<absent>", "3"},
            {"PlaySound", "<absent>", "0"},
            {"URL", "<absent>", EncodeSession(session)},
            {"CurGuid", QString::number(guid), QString::number(guid + 1)},
        };
        // The loop has no end condition of its own; it stops after the first run that saves
        // without meeting the failure, and that run is checked like the others.
        for (int64_t n = first;; n += step) {
            opts.reset();
            BaseSQL = nullptr;
            base.reset();
            if (!putFiles(healthy) || !reopen()) {
                ADD_FAILURE() << "can't put back the store";
                return wrong;
            }
            BaseSQL = base.get();
            TVeltoOpts &o = load();
            // If the load itself left changes, the marks checked further down would not come from
            // the setters alone.
            if (o.IsModified()) {
                ADD_FAILURE() << "the load left changes to save";
                return wrong;
            }
            // The save finds the pages of the keys it writes in the file, not in memory.
            base.reset();
            if (!reopen()) {
                ADD_FAILURE() << "can't open the store again";
                return wrong;
            }
            // The options outlive the reopened store, so the pointer must be moved to the new
            // object before the setters run.
            BaseSQL = base.get();
            o.SetLang("de.uil");
            o.SetProxy(TProxyInfo::Create("", 0, 0, "", ""));
            o.SetTextSize(3);
            o.SetPlaySound(false);
            o.SetUserId(session.UserId);
            o.SetAccessToken(session.AccessToken);
            o.SetTokenTime(session.TokenTime);
            // The setters above only mark their values, and no events run here. Counting starts
            // now, so that n numbers the calls of the save that SetCurGuid makes at once, which
            // has to write all the other marked values too.
            call.armAt(n);
            o.SetCurGuid(guid + 1);
            const bool hit = call.hit();
            // Disarmed before anything is read back; otherwise an n beyond the calls of the save
            // would strike one of the checks.
            call.armAt(0);

            const bool marked = o.IsModified();
            bool allBefore = true;
            bool allAfter = true;
            // Both flags survive only if all keys agree. A half-written save, with Lang new and
            // URL still absent, leaves both false and counts as wrong.
            for (const TKey &key : keys) {
                const QString now = stored(key.Key);
                allBefore = allBefore && now == key.Before;
                allAfter = allAfter && now == key.After;
            }
            // The marks, the counter's among them, are all cleared with the values in the file,
            // or all kept with none of them there.
            if (!(allAfter && !marked) &&
                !(allBefore && marked && o.Opts.CurGuid.Changed && o.Opts.Lang.Changed &&
                  o.Opts.Proxy.Changed && o.Opts.TextSize.Changed && o.Opts.AccessToken.Changed))
                wrong.push_back(n);
            else if (marked) {
                // What was not written goes with the next save.
                o.Save();
                // The failure passes once, so this second save must write all keys and clear the
                // marks.
                bool written = !o.IsModified();
                for (const TKey &key : keys)
                    written = written && stored(key.Key) == key.After;
                if (!written)
                    wrong.push_back(n);
            }
            if (!hit)
                break;
        }
        opts.reset();
        BaseSQL = nullptr;
        base.reset();
        return wrong;
    }
};

TEST_P(OptsSaveFaults, EveryChangedValueIsSavedOrStaysMarked)
{
    const TSaveFaults &p = GetParam();
    // No connection may be open while the engine's hooks change.
    opts.reset();
    BaseSQL = nullptr;
    base.reset();
    // The counter of calls exists only inside WithFaultsOf, so the whole sweep runs in the lambda,
    // opening and closing its own stores.
    const std::vector<int64_t> wrong = torva::test::WithFaultsOf(
        p, [&](torva::test::NthCall &call) { return sweepSave(call, p.First, p.Step); });
    // On a mismatch the vector printed lists the n of each bad run, which tells where to start
    // looking.
    EXPECT_EQ(wrong, std::vector<int64_t>{}) << wrong.size() << " runs";
}

// Starting at 1 in steps of 1, each sweep leaves no call out.
INSTANTIATE_TEST_SUITE_P(EachCall, OptsSaveFaults,
                         testing::Values(TSaveFaults{"allocation", 1, 1},
                                         TSaveFaults{"read or write", 1, 1}),
                         [](const testing::TestParamInfo<TSaveFaults> &info) {
                             // The test framework accepts only letters, digits and underscores in
                             // a test name, so the suffix comes from name() and not from the text
                             // with blanks.
                             return info.param.name();
                         });

// A load that meets one passing failure of the engine (an allocation, a read of the file) takes
// no option for its default: it loads every option as stored, or none of them, and the save that
// follows leaves every stored setting as it was. A language taken for the default here had been
// written over the user's at the next save.
using TLoadFaults = torva::test::SweepShare;

class OptsLoadFaults : public OptsFixture, public testing::WithParamInterface<TLoadFaults>
{
protected:
    using TRows = std::vector<std::pair<QString, QString>>;

    TRows rows()
    {
        TRows all;
        SqlQuery q(base->Connection);
        // A failed query gives one marker row, so it can't pass for an unchanged table. The fixed
        // order lets two readings be compared as lists.
        if (!q.open("SELECT p, v FROM settings ORDER BY p;"))
            return {{"<failed>", ""}};
        for (; !q.eof(); q.next())
            all.emplace_back(q.text("p"), q.text("v"));
        return all;
    }

    // What of the loaded options a failed read would have changed.
    static std::vector<QString> loaded(const TOptsAll &o)
    {
        // All values become text, so that one comparison of two lists covers numbers, strings and
        // bytes alike.
        return {o.Lang.Value,
                o.Skin.Value,
                QString::number(o.MainScreenDpi.Value),
                QString::number(o.MainWindow.Rect.Right),
                QString::number(o.MainSplitLeft.Value),
                QString::number(o.UserId.Value),
                o.AccessToken.Value,
                QString::number(o.CurPts.Value),
                QString::number(o.CurGuid.Value),
                QString::number(o.ResetCacheVer.Value),
                QString::number(o.PlaySound.Value),
                QString::number(o.HotKeys.MainSwitch),
                o.Proxy.Host,
                QString::fromLatin1(o.RecentEmojis.Value.toHex())};
    }

    // The runs whose outcome was wrong.
    std::vector<int64_t> sweepLoad(torva::test::NthCall &call, int64_t first, int64_t step)
    {
        std::vector<int64_t> wrong;
        EXPECT_TRUE(reopen());
        BaseSQL = base.get();
        // Keys spread over pages that a load has to read from the file.
        for (int i = 0; i < 60; ++i)
            base->WriteString("Filler" + QString::number(i), QString(400, QChar('a' + i % 26)));
        // Values such as the skin and the sound differ from the defaults, so a default taken by
        // mistake shows. The density 120 on a 96 DPI screen makes the width 800 * 96 / 120 = 640
        // and the split 240, so the sizes depend on the density having been read.
        const std::pair<const char *, QString> chosen[] = {
            {"Lang", "de.uil"},
            {"Skin", "Dark.uis"},
            {"MainScreenDpi", "120"},
            {"MainWidth", "800"},
            {"MainSplitLeft", "300"},
            {"URL", EncodeSession({77, "token-2", 0, 1700000000, 4096})},
            {"CurPts", "555"},
            {"ResetCacheVer", "3"},
            {"PlaySound", "0"},
            {"HotKeyMainSwitch", "1"},
            {"ProxyHost", "proxy.local"},
            {"RecentEmojis", QString::fromLatin1(QByteArray("\x01\x02").toBase64())},
        };
        for (const auto &[key, value] : chosen)
            base->WriteString(QString::fromLatin1(key), value);
        load();
        // The counter and its marker are stored; nothing else changes at a load from now on.
        if (!saved()) {
            ADD_FAILURE() << "the first load was not saved";
            return wrong;
        }
        // Taken from a healthy load and not spelled out, since the counter is generated and the
        // sizes are scaled.
        const std::vector<QString> expected = loaded(opts->Opts);
        const TRows before = rows();
        opts.reset();
        BaseSQL = nullptr;
        base.reset();
        const QMap<QString, QByteArray> healthy = folderFiles();

        for (int64_t n = first;; n += step) {
            opts.reset();
            BaseSQL = nullptr;
            base.reset();
            if (!putFiles(healthy) || !reopen()) {
                ADD_FAILURE() << "can't put back the store";
                return wrong;
            }
            BaseSQL = base.get();
            // Built before the counting starts, so that only calls made by Load() can fail. load()
            // is not used because it hides the result.
            opts = std::make_unique<TVeltoOpts>();
            call.armAt(n);
            const bool done = opts->Load();
            const bool hit = call.hit();
            // The failure must be off before the save, which has to show what a healthy save does
            // after a disturbed load.
            call.armAt(0);
            // What the load set is saved, as the timer would.
            opts->Save();
            // A load that reports failure must leave the new object exactly as constructed; a mix
            // of stored and default values fits neither side.
            const bool asStored =
                done ? loaded(opts->Opts) == expected : loaded(opts->Opts) == loaded(TOptsAll());
            // Even correct options are not enough: the save must leave nothing marked and the
            // table row for row as it was.
            if (!asStored || opts->IsModified() || rows() != before)
                wrong.push_back(n);
            if (!hit)
                break;
        }
        opts.reset();
        BaseSQL = nullptr;
        base.reset();
        return wrong;
    }
};

TEST_P(OptsLoadFaults, ALoadAndASaveChangeNoStoredSetting)
{
    const TLoadFaults &p = GetParam();
    // No connection may be open while the engine's hooks change.
    opts.reset();
    BaseSQL = nullptr;
    base.reset();
    const std::vector<int64_t> wrong = torva::test::WithFaultsOf(
        p, [&](torva::test::NthCall &call) { return sweepLoad(call, p.First, p.Step); });
    EXPECT_EQ(wrong, std::vector<int64_t>{}) << wrong.size() << " runs";
}

INSTANTIATE_TEST_SUITE_P(EachCall, OptsLoadFaults,
                         testing::Values(TLoadFaults{"allocation", 1, 1},
                                         TLoadFaults{"read or write", 1, 1}),
                         [](const testing::TestParamInfo<TLoadFaults> &info) {
                             return info.param.name();
                         });

// A store whose settings can't be read at all loads nothing: the options stay as they were, and
// nothing is written.
TEST_F(OptsFixture, ALoadThatCannotReadKeepsTheOptionsAndWritesNothing)
{
    TVeltoOpts &o = load();
    o.SetLang("de.uil");
    ASSERT_TRUE(saved());
    // Renaming the table makes reading the settings fail while the connection and the file stay
    // healthy.
    ASSERT_TRUE(base->Connection.exec("ALTER TABLE settings RENAME TO kept;"));
    // Loads again into the object that already holds de.uil, so a load that reset the values
    // before reading would be caught.
    EXPECT_FALSE(o.Load());
    EXPECT_EQ(o.Opts.Lang.Value, "de.uil");
    EXPECT_FALSE(o.IsModified());
    // The name is put back first, as stored() reads the same table.
    ASSERT_TRUE(base->Connection.exec("ALTER TABLE kept RENAME TO settings;"));
    EXPECT_EQ(stored("Lang"), "de.uil");
}

} // namespace
