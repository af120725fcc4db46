// Text fields headless: typing through the window's key path, the
// delegate's range checks, caret and selection keys, Return, begin and end
// of editing, secure entry, the right view and the input views.
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/TextField.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_text_field_test {

using namespace platform::ui;
using namespace controls_test;

namespace {
// Refuses any change that starts at `limit` (a four-digit PIN field) and
// records what it was asked.
struct RecordingDelegate : TextFieldDelegate {
    // Beyond the length of the texts used here, so no change is refused until a test lowers it.
    std::size_t limit = 1000;
    // An empty answer means the delegate has no opinion, and the field then goes ahead as if it
    // had said yes. Tests reset these to return to that state.
    std::optional<bool> returnAnswer;
    std::optional<bool> beginAnswer;
    std::optional<bool> endAnswer;
    std::string log;
    std::optional<bool> shouldBeginEditing(TextField&) override { return beginAnswer; }
    void didBeginEditing(TextField&) override { log += "begin;"; }
    std::optional<bool> shouldEndEditing(TextField&) override { return endAnswer; }
    void didEndEditing(TextField&) override { log += "end;"; }
    std::optional<bool> shouldChangeCharacters(TextField&, TextRange range, const std::string& s) override {
        // Logged before the decision, so refused changes appear too. Typing "5" at the end of
        // "1234" gives change(4,0,'5').
        log += "change(" + std::to_string(range.location) + "," + std::to_string(range.length) + ",'" + s + "');";
        return range.location != limit;
    }
    std::optional<bool> shouldReturn(TextField&) override {
        log += "return;";
        return returnAnswer;
    }
};
}  // namespace

// Each test works on one field in a 320 by 480 key window, with keys sent to the window so that
// they reach the field only while it is first responder. Two records are kept side by side: the
// delegate's log of what it was asked and told, and a string of the control events sent. Comparing
// them shows which steps ask the delegate and which are merely announced.
class TextFieldTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 320, 480));
        window->makeKeyAndVisible();
        field = makeView<TextField>(Rect(10, 10, 200, 30));
        window->addSubview(field);
        delegate = std::make_shared<RecordingDelegate>();
        field->setDelegate(delegate);
        // One target serves three events, and the second argument tells which one was sent. A
        // session of typing two characters reads "BCC", with "E" added when editing ends.
        field->addTarget(EditingDidBegin | EditingChanged | EditingDidEnd, [this](Control&, unsigned e) {
            events += e == EditingDidBegin ? "B" : e == EditingChanged ? "C" : e == EditingDidEnd ? "E" : "?";
        });
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TextField> field;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<EventInjector> inject;
    std::string events;
};

TEST_F(TextFieldTest, TypingAfterATapEditsThroughTheDelegate) {
    delegate->limit = 4;
    // The point is tapped first to give the field the focus, then the keys are typed.
    inject->type("123456", Point{100, 25});
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->text(), "1234");
    // The last two keys both ask at position 4 because the first refusal left the text and the
    // caret unchanged. Refused changes also send no event, hence four "C" for six keys.
    EXPECT_EQ(delegate->log,
              "begin;change(0,0,'1');change(1,0,'2');change(2,0,'3');change(3,0,'4');change(4,0,'5');change(4,0,'6');");
    EXPECT_EQ(events, "BCCCC");
    delegate->log.clear();
    inject->press(keyPress(Key::Backspace));
    EXPECT_EQ(field->text(), "123");
    // Backspace asks to replace the character before the caret with nothing. The range starts at
    // 3, not at the limit of 4, so it is allowed.
    EXPECT_EQ(delegate->log, "change(3,1,'');");
    EXPECT_EQ(events, "BCCCCC");
}

TEST_F(TextFieldTest, CaretAndSelectionKeys) {
    ASSERT_TRUE(field->becomeFirstResponder());
    field->setText("hello world");
    // Assigning text puts the caret at its end, here after 11 characters.
    EXPECT_EQ(field->selectedRange(), (TextRange{11, 0}));
    inject->press(keyPress(Key::Home));
    inject->press(keyPress(Key::Right));
    inject->press(keyPress(Key::Right, "", true));
    inject->press(keyPress(Key::Right, "", true));
    // Home and Right put the caret at 1. The two shifted steps keep that end fixed and stretch the
    // selection to 3, which gives length 2.
    EXPECT_EQ(field->selectedRange(), (TextRange{1, 2}));
    // The "E" takes the place of the selected "el" and the "L" is then inserted after it.
    inject->type("EL");  // replaces the selection
    EXPECT_EQ(field->text(), "hELlo world");
    inject->press(keyPress(Key::End));
    inject->press(keyPress(Key::Left, "", true));
    inject->press(keyPress(Key::Left, "", true));
    // The two shifted steps back from the end selected "ld", and Delete removes the selection, not
    // the character after the caret.
    inject->press(keyPress(Key::Delete));
    EXPECT_EQ(field->text(), "hELlo wor");
    inject->press(keyPress(Key::Character, "a", false, true));  // Ctrl+A
    EXPECT_EQ(field->selectedRange(), (TextRange{0, 9}));
    inject->press(keyPress(Key::Backspace));
    EXPECT_EQ(field->text(), "");
    // A character outside the basic plane is two UTF-16 units and goes as one.
    inject->type(
        "a\xF0\x9F\x98\x80"
        "b");
    // One unit each for "a" and "b" and two for the character between them.
    EXPECT_EQ(field->utf16Text().size(), 4u);
    inject->press(keyPress(Key::Left));
    inject->press(keyPress(Key::Left));
    // The caret goes from 4 to 3 and then to 1, because stopping at 2 would split the pair.
    EXPECT_EQ(field->selectedRange(), (TextRange{1, 0}));
    // Both units must go together; removing one would leave half a character in the text.
    inject->press(keyPress(Key::Delete));
    EXPECT_EQ(field->text(), "ab");
}

TEST_F(TextFieldTest, ReturnAsksTheDelegateAndEndsOnExit) {
    ASSERT_TRUE(field->becomeFirstResponder());
    delegate->returnAnswer = false;
    // Unanswered counts as yes; without an on-exit target the field stays.
    delegate->returnAnswer.reset();
    inject->press(keyPress(Key::Return));
    EXPECT_TRUE(field->isEditing());
    delegate->returnAnswer = false;
    // The target is added while the delegate still says no, so the next Return shows that a
    // refusal keeps it from being called.
    field->addTarget(EditingDidEndOnExit, [this](Control&, unsigned) { events += "X"; });
    inject->press(keyPress(Key::Return));
    EXPECT_EQ(events, "B");
    delegate->returnAnswer.reset();
    inject->press(keyPress(Key::Return));
    // The on-exit target is called before the field gives up the focus, so "X" comes ahead of "E".
    EXPECT_EQ(events, "BXE");
    EXPECT_FALSE(field->isFirstResponder());
    // Every Return asks the delegate, including the one it refused.
    EXPECT_EQ(delegate->log, "begin;return;return;return;end;");
    // Keys no longer reach it.
    inject->type("x");
    EXPECT_EQ(field->text(), "");
}

TEST_F(TextFieldTest, TheDelegateMayRefuseBeginAndEnd) {
    delegate->beginAnswer = false;
    inject->tap({100, 25});
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(events, "");
    delegate->beginAnswer.reset();
    ASSERT_TRUE(field->becomeFirstResponder());
    auto other = makeView<TextField>(Rect(10, 60, 200, 30));
    window->addSubview(other);
    delegate->endAnswer = false;
    // The focus can move only if its present holder lets go, so the first field's delegate blocks
    // the second field.
    EXPECT_FALSE(other->becomeFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());
    delegate->endAnswer.reset();
    EXPECT_TRUE(other->becomeFirstResponder());
    EXPECT_FALSE(field->isEditing());
    // The refused attempts left no trace; only the one real begin and end were sent. The second
    // field has no target here, so its own events are not in the string.
    EXPECT_EQ(events, "BE");
    // A disabled field cannot edit; leaving the window ends editing unasked.
    other->resignFirstResponder();
    other->setEnabled(false);
    EXPECT_FALSE(other->becomeFirstResponder());
    ASSERT_TRUE(field->becomeFirstResponder());
    delegate->endAnswer = false;
    // The delegate would refuse, but a field outside the window cannot keep the focus, so its
    // answer is not sought and the end event is still sent.
    field->removeFromSuperview();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(events, "BEBE");
}

TEST_F(TextFieldTest, AssignedTextIsObservedButSendsNoEditingEvent) {
    std::vector<std::string> seen;
    // The last argument asks for the current text straight away, which accounts for the empty
    // first entry in the list.
    auto token = field->observeAssignedText([&](const std::string& t) { seen.push_back(t); }, true);
    field->setText("one");
    ASSERT_TRUE(field->becomeFirstResponder());
    inject->type("!");
    field->setText("two");
    // The typed "!" is missing because only assigned text is observed. It shows instead as the "C"
    // and as the one change the delegate was asked about.
    EXPECT_EQ(seen, (std::vector<std::string>{"", "one", "two"}));
    EXPECT_EQ(events, "BC");
    EXPECT_EQ(delegate->log, "begin;change(3,0,'!');");
}

TEST_F(TextFieldTest, SecureEntryDrawsBullets) {
    field->setBackgroundColor(Color::white(1));
    // This drawing is the reference: three plain bullets for the three letters hidden below.
    field->setText("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");  // three bullets, shown as they are
    auto bullets = Renderer::render(*field);
    field->setText("abc");
    field->setSecureTextEntry(true);
    auto secure = Renderer::render(*field);
    // The widths are compared first, so that a wrong number of bullets shows up more clearly than
    // as a count of differing pixels.
    EXPECT_EQ(inkBox(*secure, {255, 255, 255, 255}).width(), inkBox(*bullets, {255, 255, 255, 255}).width());
    int differing = 0;
    for (int y = 0; y < secure->pixelHeight(); ++y)
        for (int x = 0; x < secure->pixelWidth(); ++x) differing += secure->pixelAt(x, y) != bullets->pixelAt(x, y);
    EXPECT_EQ(differing, 0);
    // Only the drawing changes; the field still holds the real text.
    EXPECT_EQ(field->text(), "abc");
    field->setSecureTextEntry(false);
    EXPECT_GT(inkBox(*Renderer::render(*field), {255, 255, 255, 255}).width(), 0);
}

TEST_F(TextFieldTest, RightViewFollowsItsModeAndNarrowsTheText) {
    auto button = View::make(Rect(0, 0, 40, 20));
    field->setRightView(button);
    struct Case {
        // For each mode, whether the view is expected while the field is idle and while it is
        // being edited.
        TextFieldViewMode mode;
        bool idle, editing;
    } cases[] = {{TextFieldViewMode::Never, false, false},
                 {TextFieldViewMode::WhileEditing, false, true},
                 {TextFieldViewMode::UnlessEditing, true, false},
                 {TextFieldViewMode::Always, true, true}};
    for (auto& c : cases) {
        field->setRightViewMode(c.mode);
        // The idle state comes first, so each mode is also tested across the start of editing, and
        // the next round ends it again.
        for (bool editing : {false, true}) {
            if (editing)
                field->becomeFirstResponder();
            else
                field->resignFirstResponder();
            field->layoutIfNeeded();
            bool shown = editing ? c.editing : c.idle;
            EXPECT_EQ(!button->isHidden(), shown) << int(c.mode) << editing;
            // The text gives up the view's 40 points only while the view is shown; a hidden view
            // takes no room.
            EXPECT_EQ(field->textRectForBounds(field->bounds()).size.width,
                      200 - 2 * TextField::kTextInset - (shown ? 40 : 0));
        }
    }
    // The last round leaves the view shown. It sits at the right edge, 200 - 40 = 160, centred in
    // height at (30 - 20) / 2 = 5, with its own size kept.
    EXPECT_EQ(button->frame(), Rect(160, 5, 40, 20));
}

TEST_F(TextFieldTest, InputAndAccessoryViewsShowWhileEditing) {
    auto pad = View::make(Rect(0, 0, 10, 200));
    auto bar = View::make(Rect(0, 0, 10, 44));
    field->setInputView(pad);
    field->setInputAccessoryView(bar);
    EXPECT_FALSE(pad->superview());
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(pad->superview(), window);
    // The input view is stretched from 10 to the window's width, keeps its height of 200 and rests
    // on the bottom edge: 480 - 200 = 280.
    EXPECT_EQ(pad->frame(), Rect(0, 280, 320, 200));
    // The accessory view lies directly on top of it: 280 - 44 = 236.
    EXPECT_EQ(bar->frame(), Rect(0, 236, 320, 44));
    field->resignFirstResponder();
    // Both views are lent to the window for the time of editing and are taken out again when it
    // ends.
    EXPECT_FALSE(pad->superview());
    EXPECT_FALSE(bar->superview());
}

}  // namespace controls_text_field_test
