// A segmented control: a row of equally wide segments showing titles,
// images, or images with titles (image above or left of its title), with a
// selection indicator stripe above or below the selected segment (across
// its full width or its title's), or none. A tap on another segment selects
// it and reports a value change; selecting by code reports nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Control.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/AttributedString.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class SegmentedControl : public Control {
public:
    // Numbered as the wire values that name them.
    enum class Type { Text = 0, Images = 1, TextImages = 2 };
    enum class IndicatorLocation { Up = 0, Down = 1, None = 2 };
    enum class SelectionStyle { TextWidthStripe, FullWidthStripe };
    enum class ImagePosition { AboveText, LeftOfText };
    static constexpr double kDefaultIndicatorHeight = 5;
    static constexpr double kIndicatorAnimationDuration = 0.15;
    static constexpr int kNoSegment = -1;

    explicit SegmentedControl(std::vector<std::string> titles = {});
    // Images with titles (Type::TextImages); `selectedImages` may be empty.
    SegmentedControl(std::vector<ImagePtr> images, std::vector<ImagePtr> selectedImages,
                     std::vector<std::string> titles);

    Type type() const { return type_; }
    void setType(Type type);
    const std::vector<std::string>& sectionTitles() const { return titles_; }
    void setSectionTitles(std::vector<std::string> titles);
    const std::vector<ImagePtr>& sectionImages() const { return images_; }
    void setSectionImages(std::vector<ImagePtr> images);
    const std::vector<ImagePtr>& sectionSelectedImages() const { return selectedImages_; }
    void setSectionSelectedImages(std::vector<ImagePtr> images);
    std::size_t numberOfSegments() const;

    // Font and foreground colour of titles; the selected segment's title
    // takes the selected attributes over these.
    const Attributes& titleTextAttributes() const { return titleAttributes_; }
    void setTitleTextAttributes(Attributes attributes);
    const Attributes& selectedTitleTextAttributes() const { return selectedTitleAttributes_; }
    void setSelectedTitleTextAttributes(Attributes attributes);

    IndicatorLocation selectionIndicatorLocation() const { return location_; }
    // None also sets the indicator's height to 0.
    void setSelectionIndicatorLocation(IndicatorLocation location);
    double selectionIndicatorHeight() const { return indicatorHeight_; }
    void setSelectionIndicatorHeight(double height);
    const Color& selectionIndicatorColor() const { return indicatorColor_; }
    void setSelectionIndicatorColor(const Color& color);
    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle style);
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position);
    double textImageSpacing() const { return textImageSpacing_; }
    void setTextImageSpacing(double spacing);

    int selectedSegmentIndex() const { return selected_; }
    // No value-changed report; out-of-range indexes select nothing.
    void setSelectedSegmentIndex(int index, bool animated = false);

    // Where segment `index` and the indicator stripe are, in bounds space.
    Rect segmentRect(std::size_t index) const;
    Rect selectionIndicatorRect() const;
    const std::shared_ptr<View>& selectionIndicatorView();

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "SegmentedControl"; }

protected:
    void layoutSubviews() override;

private:
    AttributedString titleFor(std::size_t index) const;
    ImagePtr imageFor(std::size_t index) const;
    Size contentSize(std::size_t index) const;
    void changed();
    void ensureIndicator();

    Type type_ = Type::Text;
    std::vector<std::string> titles_;
    std::vector<ImagePtr> images_, selectedImages_;
    Attributes titleAttributes_, selectedTitleAttributes_;
    IndicatorLocation location_ = IndicatorLocation::Up;
    double indicatorHeight_ = kDefaultIndicatorHeight;
    Color indicatorColor_ = Color::rgba(52 / 255.0, 181 / 255.0, 229 / 255.0);
    SelectionStyle selectionStyle_ = SelectionStyle::TextWidthStripe;
    ImagePosition imagePosition_ = ImagePosition::AboveText;
    double textImageSpacing_ = 0;
    int selected_ = 0;
    std::shared_ptr<View> indicator_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
