// A stand-in for the program's start: it runs the single-instance check of the real entry and
// either hands over and ends, or waits for one hand-over and prints what its main window got.

#include "foundation/identity.h"
#include "foundation/work_record.h"
#include "platform/handover_channel.h"
#include "platform/message_target.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VeltoWork.ExeHash = ExePathHash();
    VeltoWork.AppIdent = AppIdFromHash(VeltoWork.ExeHash);
    QString error;
    if (CheckSingleInstance(VeltoWork.FolderMutex, error)) {
        std::printf("handed over\n");
        return 0;
    }
    if (!VeltoWork.FolderMutex || !TakeInstanceNumber(error)) {
        std::printf("failed: %s\n", qPrintable(error));
        return 1;
    }

    MessageTarget mainWnd([](AppMessage &m) {
        if (m.Msg == WM_COPYDATA) {
            const auto *data = std::any_cast<TCopyData>(&m.Payload);
            std::printf("received %u %s\n", data ? data->DataKind : 0,
                        data ? data->Data.constData() : "");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return int64_t(0);
    });
    VeltoWork.GetMainWnd = [&mainWnd] { return mainWnd.handle(); };
    auto listener = StartHandOverListener();
    std::printf("instance %d %s\n", VeltoWork.InstanceNo, listener ? "listening" : "deaf");
    std::fflush(stdout);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    return app.exec();
}
