/*
 * Checks that an owner lists its components without keeping them alive, and that loading ends in a
 * fixed order across the ownership tree. Components join the list of the owner given to their
 * constructor, and take over its loading state at that moment. The logging subclass writes its
 * name to a log shared by the whole tree, which makes the order visible.
 */
#include "Platform/Widgets/Widgets.Component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Widgets::TComponent;

// Notes each "after loading" step in one shared log.
class TLoggingComponent : public TComponent {
public:
    TLoggingComponent(const char *AName, TComponent *AOwner, std::vector<std::string> &ALog)
        : TComponent(AOwner), FName(AName), FLog(ALog)
    {
    }
    bool WasLoadingInStep = false;

protected:
    void DoLoaded() override
    {
        WasLoadingInStep = IsLoading();
        FLog.push_back(FName);
    }

private:
    std::string FName;
    std::vector<std::string> &FLog;
};

TEST(WidgetsComponent, Owner_KeepsComponentsWeaklyInCreationOrder)
{
    std::vector<std::string> log;
    auto form = std::make_unique<TLoggingComponent>("form", nullptr, log);
    auto a = std::make_unique<TLoggingComponent>("a", form.get(), log);
    auto b = std::make_unique<TLoggingComponent>("b", form.get(), log);
    auto c = std::make_unique<TLoggingComponent>("c", form.get(), log);
    EXPECT_EQ(form->Components(), (std::vector<TComponent *>{a.get(), b.get(), c.get()}));
    EXPECT_EQ(b->Owner(), form.get());

    b.reset();
    EXPECT_EQ(form->Components(), (std::vector<TComponent *>{a.get(), c.get()}));
    // Destroying the owner must leave a and c alive with a null Owner, since their unique_ptrs
    // still free them afterwards.
    form.reset();
    EXPECT_EQ(a->Owner(), nullptr);
    EXPECT_EQ(c->Owner(), nullptr);
}

TEST(WidgetsComponent, Loaded_RunsEachOwnedStepInCreationOrderThenTheOwnersOwn)
{
    std::vector<std::string> log;
    TLoggingComponent form("form", nullptr, log);
    // Has to come before the children are created: button gets the state only through frame, which
    // got it from form.
    form.BeginLoading();
    TLoggingComponent frame("frame", &form, log);
    TLoggingComponent button("button", &frame, log);
    TLoggingComponent label("label", &form, log);
    EXPECT_TRUE(frame.IsLoading());
    EXPECT_TRUE(button.IsLoading());
    EXPECT_TRUE(label.IsLoading());

    form.Loaded();
    // Depth first: button is owned by frame, so it precedes frame, and form comes last.
    EXPECT_EQ(log, (std::vector<std::string>{"button", "frame", "label", "form"}));
    for (const TLoggingComponent *c : {&form, &frame, &button, &label}) {
        EXPECT_FALSE(c->IsLoading());
        EXPECT_FALSE(c->WasLoadingInStep);
    }
    TLoggingComponent later("later", &form, log);
    EXPECT_FALSE(later.IsLoading());
}

} // namespace
