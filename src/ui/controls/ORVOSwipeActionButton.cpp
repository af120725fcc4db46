/*
 * Implements a slide-to-confirm control and two buttons that lay themselves out in their own way.
 * A pan on the knob reaches onHolderPanned, which reduces it to a state and a distance for
 * holderPanned; that moves the knob through the constant of its leading constraint, or ends the
 * drag and animates the knob back. The view tree owns the knob and title while the control refers
 * to them weakly, so they are looked up at each use. The two buttons work out their geometry from
 * the current bounds at each layout pass.
 */
#include "ui/controls/ORVOSwipeActionButton.h"

#include <algorithm>
#include <numbers>

#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/additions/ViewDecorations.h"

using namespace platform::ui;

std::shared_ptr<ORVOSwipeActionButton> ORVOSwipeActionButton::make(const Rect& frame) {
    auto button = std::make_shared<ORVOSwipeActionButton>(frame);
    // Cannot move into the constructor: weak_from_this() is empty until the shared_ptr exists, and
    // the pan handler would never find its control.
    button->setUp();
    return button;
}

void ORVOSwipeActionButton::buildTrack() {
    auto content = View::make();
    orvo_addSameSizedSubView(*this, content);
    auto title = std::make_shared<Label>();
    title->setTextAlignment(TextAlignment::Center);
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(title);
    orvo_centerChildHorizontally(*content, title);
    orvo_centerChildVertically(*content, title);
    auto knob = View::make();
    knob->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(knob);
    holderX_ = knob->leadingAnchor().constraintEqualTo(content->leadingAnchor(), holderPadding_);
    holderY_ = knob->topAnchor().constraintEqualTo(content->topAnchor(), holderPadding_);
    // Runs from the content to the knob, so that a positive padding is an inset here too. With a
    // track 50 high and a padding of 5, the knob is 40 high and, by the last constraint, 40 wide.
    holderBottom_ = content->bottomAnchor().constraintEqualTo(knob->bottomAnchor(), holderPadding_);
    LayoutConstraint::activate(
        {holderX_, holderY_, holderBottom_, knob->widthAnchor().constraintEqualTo(knob->heightAnchor())});
    holder_ = knob;
    titleLabel_ = title;
}

void ORVOSwipeActionButton::setUp() {
    buildTrack();
    auto knob = holder();
    // Weak, because the control owns the knob through its subviews and the knob holds the
    // recogniser with this handler; a strong pointer would close a cycle.
    std::weak_ptr<View> weak = weak_from_this();
    auto pan = PanGestureRecognizer::make([weak](GestureRecognizer& recognizer) {
        if (auto self = std::static_pointer_cast<ORVOSwipeActionButton>(weak.lock())) self->onHolderPanned(recognizer);
    });
    knob->addGestureRecognizer(pan);
    knob->setUserInteractionEnabled(true);
    knob->setBackgroundColor(Color::black());
}

void ORVOSwipeActionButton::setHolderFillColor(std::optional<Color> color) {
    holderFillColor_ = color;
    if (auto knob = holder()) knob->setBackgroundColor(std::move(color));
}

void ORVOSwipeActionButton::layoutSubviews() {
    View::layoutSubviews();
    orvo_createCircularBoundary(*this);
    // setHolderPadding only stores its value; it reaches the constraints here, at the next layout
    // pass.
    for (const auto& c : {holderBottom_, holderX_, holderY_}) {
        if (c) c->setConstant(holderPadding_);
    }
    // The first subview is the content view. Laying it out now gives the knob its final size
    // before its corners are rounded from it.
    if (!subviews().empty()) subviews().front()->layoutIfNeeded();
    if (auto knob = holder()) orvo_createCircularBoundary(*knob);
}

void ORVOSwipeActionButton::onHolderPanned(GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    if (!pan) return;
    holderPanned(pan->state(), pan->translationInView(this).x);
}

void ORVOSwipeActionButton::holderPanned(GestureRecognizer::State state, double translationX) {
    auto knob = holder();
    auto title = titleLabel();
    if (!knob || !title || !holderX_) return;
    // A track 300 wide with padding 5 and a knob of 40 leaves 300 - 10 - 40 = 250 to travel. The
    // ratio must exceed 0.7, so a release at 175 springs back and one at 176 confirms.
    double travel = frame().size.width - 2 * holderPadding_ - knob->frame().size.width;
    // No room to slide: nothing moves and nothing confirms.
    bool movable = travel > 0;
    double ratio = movable ? translationX / travel : 0;
    bool passed = movable && ratio > kConfirmRatio;
    using State = GestureRecognizer::State;
    if (state == State::Possible || state == State::Began || state == State::Changed) {
        if (!movable) return;
        // At half the travel the title's alpha is 0 and the knob's is 0.5.
        title->setAlpha(1 - 2 * ratio);
        knob->setAlpha(1 - ratio);
        // With a travel of 250, -20 gives 5 and 300 gives 250. The minimum is applied last, so it
        // wins when the travel is under 5.
        holderX_->setConstant(std::max(std::min(translationX, travel), kMinimumKnobOffset));
        return;
    }
    if (passed) handleHolderSwipe();
    AnimationOptions options;
    options.delay = passed ? kConfirmedReturnDelay : 0;
    std::weak_ptr<View> weak = weak_from_this();
    Animation::animate(kReturnDuration, options, [weak] {
        auto self = std::static_pointer_cast<ORVOSwipeActionButton>(weak.lock());
        if (!self) return;
        self->holderX_->setConstant(self->holderPadding_);
        if (auto t = self->titleLabel()) t->setAlpha(1);
        if (auto k = self->holder()) k->setAlpha(1);
        // Laying out inside the block makes the knob's move part of the animation; changing the
        // constant alone would not.
        self->layoutIfNeeded();
    });
}

void ORVOSwipeActionButton::handleHolderSwipe() {
    // The delegate's answer is not used, and without a delegate nothing happens.
    if (auto d = delegate()) d->swipeActionButtonDidSwipe(*this);
}

Path ORVOTabShapedButton::tabPath(Size size) {
    const double w = size.width, h = size.height, r = 8, pi = std::numbers::pi;
    Path path;
    path.moveTo({0, h});
    // For a size of 100 by 40 this foot curves from (0, 40) to (8, 32). The sides stand at x = 8
    // and 92, the top edge runs from 16 to 84, and the last arc flares out to (100, 40).
    path.arc({0, h - r}, r, pi / 2, 0, false);
    path.lineTo({r, r});
    path.arc({16, 8.5}, r, pi, 3 * pi / 2, true);
    path.lineTo({w - 16, 0.5});
    path.arc({w - 16, 8.5}, r, 3 * pi / 2, 0, true);
    path.lineTo({w - r, h - r});
    path.arc({w, h - r}, r, pi, pi / 2, false);
    path.close();
    return path;
}

void ORVOTabShapedButton::layoutSubviews() {
    Button::layoutSubviews();
    // A new mask at each pass over the bounds of the time; set while laying
    // out, not while drawing, so that setting it does not ask for another draw.
    auto mask = ShapeLayer::make();
    mask->setPath(tabPath(bounds().size));
    layer().setMask(mask);
}

void ORVOTopLabelButton::layoutSubviews() {
    Button::layoutSubviews();
    Size b = bounds().size;
    auto& image = imageView();
    auto& title = titleLabel();
    Size is = image->frame().size, ts = title->frame().size;
    // The base class has already sized both views, so only their origins change: an image 24 wide
    // in a button 100 wide starts at 38.
    image->setFrame(Rect((b.width - is.width) / 2, 0, is.width, is.height));
    title->setFrame(Rect((b.width - ts.width) / 2, b.height - ts.height, ts.width, ts.height));
}
