/*
 * Wraps the navigation controller's three kinds of pop in an animation transaction, whose
 * completion block carries the caller's closure, and looks up the root controller. The pops share
 * one template, which fixes the order of the transaction calls and differs only in the pop it is
 * given.
 */
#include "ui/additions/NavigationControllerAdditions.h"

#include "platform/ui/Animation.h"

using namespace platform::ui;

namespace {

// `pop` runs before this returns, so the callers' lambdas may capture their arguments by
// reference.
template <class Pop>
void inTransaction(std::function<void()> completion, Pop pop) {
    Transaction::begin();
    // The block is set before the pop so that it belongs to the transaction in which the pop's
    // animations are created.
    Transaction::setCompletionBlock(std::move(completion));
    pop();
    Transaction::commit();
}

}  // namespace

void orvo_popViewControllerAnimated(NavigationController& navigation, bool animated, std::function<void()> completion) {
    inTransaction(std::move(completion), [&] { (void)navigation.popViewController(animated); });
}

void orvo_popToViewController(NavigationController& navigation, const std::shared_ptr<ViewController>& controller,
                              bool animated, std::function<void()> completion) {
    inTransaction(std::move(completion), [&] { (void)navigation.popToViewController(controller, animated); });
}

void orvo_popToRootViewControllerAnimated(NavigationController& navigation, bool animated,
                                          std::function<void()> completion) {
    inTransaction(std::move(completion), [&] { (void)navigation.popToRootViewController(animated); });
}

std::shared_ptr<ViewController> orvo_rootViewController(const NavigationController& navigation) {
    // The children are ordered from the bottom of the stack up, so the front one is the root.
    const auto& children = navigation.childViewControllers();
    return children.empty() ? nullptr : children.front();
}
