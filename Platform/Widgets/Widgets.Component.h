#pragma once

#include <QObject>

#include <functional>
#include <vector>

// The owner relation of forms and their controls, beside Qt's parent: the form or frame that
// created a control owns it (tab order and radio groups follow owners), whatever widget it sits
// in. Owning is weak both ways: the Qt parent deletes widgets; a destroyed component leaves its
// owner's list, and a destroyed owner leaves its components without one.
//
// Forms are built in code. Between BeginLoading() and Loaded() an owner and every component
// created under it are loading: setters that the controls skip while loading only store. Loaded()
// then runs each owned component's "after loading" step, in creation order, before its own.
namespace Widgets {

using TNotifyEvent = std::function<void(QObject *Sender)>;
using TMouseEvent =
    std::function<void(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject *Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;

class TComponent {
public:
    explicit TComponent(TComponent *AOwner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return FOwner; }
    // The components this one owns, in creation order.
    const std::vector<TComponent *> &Components() const { return FComponents; }
    int ComponentCount() const { return int(FComponents.size()); }

    // A number the application keeps with the component.
    qintptr Tag() const { return FTag; }
    void SetTag(qintptr AValue) { FTag = AValue; }

    bool IsLoading() const { return FLoading; }
    void BeginLoading();
    // Ends loading: every owned component's Loaded(), then this one's DoLoaded(). A component
    // that is not loading runs its step as well (the call is explicit).
    void Loaded();

protected:
    // What the component does after loading; nothing by default.
    virtual void DoLoaded() {}

private:
    TComponent *FOwner;
    std::vector<TComponent *> FComponents;
    qintptr FTag = 0;
    bool FLoading = false;
};

// The component behind a widget or object, or nullptr.
inline TComponent *AsComponent(QObject *AObject) { return dynamic_cast<TComponent *>(AObject); }

} // namespace Widgets
