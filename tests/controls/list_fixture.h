#pragma once

#include "control_fixture.h"
#include "controls/velto_viewer.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <memory>
#include <string>
#include <vector>

namespace torva::test
{

// The record every test row carries: its number and the height its owner measures for it.
struct TestRow : TNodeData {
    int Id = -1;
    int32_t Height = 20;
};

inline int IdOf(TVirtualNode *node)
{
    TestRow *row = TVeltoViewer::GetNodeData<TestRow>(node);
    return row != nullptr ? row->Id : -1;
}

// A list of 200 × 100 client pixels without bars (or with own bars when asked), whose rows
// measure themselves from their record, and a recorder of the events it raises.
struct ListHarness {
    std::unique_ptr<TVeltoViewer> list;
    std::vector<std::string> events;

    explicit ListHarness(bool ownBars = false, uint32_t options = toVariableNodeHeight)
    {
        list = std::make_unique<TVeltoViewer>(nullptr, ownBars);
        // Without own bars, a bare list: no bar of the style's takes a strip of the client.
        if (!ownBars)
            list->SetScrollBarCalls(nullptr);
        list->SetScrollBars(TScrollBarsKind::Vertical, true);
        list->Options = options;
        list->resize(200, 100);
        list->NodeDataFactory = [] { return std::make_unique<TestRow>(); };
        list->OnMeasureItem = [this](TVeltoViewer *, Canvas &, TVirtualNode *node, int32_t &h) {
            record("measure", node);
            h = static_cast<TestRow *>(node->Data())->Height;
        };
        list->OnInitNode = [this](TVeltoViewer *, TVirtualNode *node, uint32_t &states) {
            record("init", node);
            states |= vsMultiline;
        };
        list->OnFreeNode = [this](TVeltoViewer *, TVirtualNode *node) { record("free", node); };
        list->OnFocusChanging = [this](TVeltoViewer *, TVirtualNode *, TVirtualNode *to, int, int,
                                       bool &allowed) {
            record("focusing", to);
            allowed = !vetoFocus;
        };
        list->OnFocusChanged = [this](TVeltoViewer *, TVirtualNode *node, int) {
            record("focused", node);
        };
        list->OnAddToSelection = [this](TVeltoViewer *, TVirtualNode *n) { record("add", n); };
        list->OnRemoveFromSelection = [this](TVeltoViewer *, TVirtualNode *n) {
            record("remove", n);
        };
    }
    ~ListHarness()
    {
        if (list) {
            list->OnFreeNode = nullptr;
            list.reset();
        }
    }

    bool vetoFocus = false;

    void record(const char *what, TVirtualNode *node)
    {
        events.push_back(std::string(what) + " " + std::to_string(IdOf(node)));
    }

    // Rows numbered from Id with the given heights, appended.
    void AddRows(const std::vector<int32_t> &heights, int firstId = 0)
    {
        int id = firstId;
        for (int32_t h : heights) {
            TVirtualNode *node = list->AddChild();
            auto *row = static_cast<TestRow *>(node->Data());
            row->Id = id++;
            row->Height = h;
        }
    }
    void AddRows(int count, int32_t height = 20) { AddRows(std::vector<int32_t>(count, height)); }

    TVirtualNode *Row(int id) const
    {
        for (TVirtualNode *n = list->GetFirst(); n != nullptr; n = list->GetNext(n))
            if (IdOf(n) == id)
                return n;
        return nullptr;
    }

    std::vector<int> Order() const
    {
        std::vector<int> ids;
        for (TVirtualNode *n = list->GetFirst(); n != nullptr; n = list->GetNext(n))
            ids.push_back(IdOf(n));
        return ids;
    }

    std::vector<int> SelectedIds() const
    {
        std::vector<int> ids;
        for (TVirtualNode *n = list->GetFirst(); n != nullptr; n = list->GetNext(n))
            if (list->Selected(n))
                ids.push_back(IdOf(n));
        return ids;
    }

    // Paints the list once into a picture, as the screen would.
    QImage Paint()
    {
        QImage image(list->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        list->render(&image);
        return image;
    }

    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
};

// Sends a mouse event to the list at a widget point.
inline void SendMouse(QWidget *widget, QEvent::Type type, QPoint pt,
                      Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pt), QPointF(widget->mapToGlobal(pt)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace torva::test
