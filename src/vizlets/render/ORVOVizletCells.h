// The cells that host a nested Vizlet: table rows (ORVOVizletTableViewCell
// with its list-row and stored-message-row kinds), collection items
// (ORVOVizletCollectionViewCell) and a grid's section headers and footers
// (ORVOVizletCollectionReusableView). A cell keeps the Vizlet it hosts, so a
// reused cell only gives its Vizlet new data. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "vizlets/render/ORVONestedVizlet.h"

CARDSERVICES_API_BEGIN

inline constexpr double ORVOVizletTableViewCellLeftPadding = 16;
inline constexpr double ORVOVizletTableViewCellSeparatorHeight = 14;
inline constexpr double ORVOVizletListViewTableViewCellSeparatorHeight = 0;
inline constexpr double ORVOVizletListViewTableViewCellLeftPadding = 0;
inline constexpr double ORVOOffersTableViewCellSeparatorHeight = 1;
inline constexpr double ORVOOffersTableViewCellLeftPadding = 0;

class ORVOVizletTableViewCell : public platform::ui::TableViewCell {
public:
    // Builds the container (centred, leading inset, separator gap below);
    // the kind's setupView then sets the two constants.
    static std::shared_ptr<ORVOVizletTableViewCell> make(std::shared_ptr<ORVOVizletTableViewCell> cell);

    const ORVONestedVizletPtr& vizlet() const { return vizlet_; }
    // Swaps the hosted Vizlet: the previous one's view leaves, the new one's
    // view fills the container.
    void updateVizlet(ORVONestedVizletPtr vizlet);
    void updateCellSeparatorHeight(double height);

    const std::optional<std::string>& vizletUniqueMessageKey() const { return vizletUniqueMessageKey_; }
    void setVizletUniqueMessageKey(std::optional<std::string> key) { vizletUniqueMessageKey_ = std::move(key); }

    const std::shared_ptr<platform::ui::View>& vizletContainerView() const { return vizletContainerView_; }
    const std::shared_ptr<platform::ui::LayoutConstraint>& separatorHeightConstraint() const {
        return separatorHeightConstraint_;
    }
    const std::shared_ptr<platform::ui::LayoutConstraint>& leadingConstraint() const { return leadingConstraint_; }

    // The gap below the container of this kind of cell.
    virtual double cellSeparatorHeight() const = 0;
    std::string typeName() const override { return "ORVOVizletTableViewCell"; }

protected:
    using TableViewCell::TableViewCell;
    // Sets the separator and leading constants of the kind.
    virtual void setupView() = 0;
    void layoutSubviews() override;

private:
    ORVONestedVizletPtr vizlet_;
    std::optional<std::string> vizletUniqueMessageKey_;
    std::shared_ptr<platform::ui::View> vizletContainerView_;
    std::shared_ptr<platform::ui::LayoutConstraint> separatorHeightConstraint_;
    std::shared_ptr<platform::ui::LayoutConstraint> leadingConstraint_;
};

// A static row of the list element: full width, no gap.
class ORVOVizletListViewTableViewCell : public ORVOVizletTableViewCell {
public:
    explicit ORVOVizletListViewTableViewCell(std::string reuseIdentifier = {})
        : ORVOVizletTableViewCell(std::move(reuseIdentifier)) {}
    static std::shared_ptr<ORVOVizletTableViewCell> create(const std::string& reuseIdentifier) {
        return make(std::make_shared<ORVOVizletListViewTableViewCell>(reuseIdentifier));
    }
    double cellSeparatorHeight() const override { return ORVOVizletListViewTableViewCellSeparatorHeight; }
    std::string typeName() const override { return "ORVOVizletListViewTableViewCell"; }

protected:
    void setupView() override;
};

// A stored-message row: no leading inset, a 1-point gap.
class ORVOOffersTableViewCell : public ORVOVizletTableViewCell {
public:
    explicit ORVOOffersTableViewCell(std::string reuseIdentifier = {})
        : ORVOVizletTableViewCell(std::move(reuseIdentifier)) {}
    static std::shared_ptr<ORVOVizletTableViewCell> create(const std::string& reuseIdentifier) {
        return make(std::make_shared<ORVOOffersTableViewCell>(reuseIdentifier));
    }
    double cellSeparatorHeight() const override { return ORVOOffersTableViewCellSeparatorHeight; }
    std::string typeName() const override { return "ORVOOffersTableViewCell"; }

protected:
    void setupView() override;
};

class ORVOVizletCollectionViewCell : public platform::ui::CollectionViewCell {
public:
    using CollectionViewCell::CollectionViewCell;
    static std::shared_ptr<ORVOVizletCollectionViewCell> create(const platform::ui::Rect& frame);

    const ORVONestedVizletPtr& vizlet() const { return vizlet_; }
    // The previous Vizlet's view leaves; the new one's fills the content view.
    void updateVizlet(ORVONestedVizletPtr vizlet);
    const std::optional<std::string>& vizletMessageID() const { return vizletMessageID_; }
    void setVizletMessageID(std::optional<std::string> id) { vizletMessageID_ = std::move(id); }
    std::string typeName() const override { return "ORVOVizletCollectionViewCell"; }

private:
    ORVONestedVizletPtr vizlet_;
    std::optional<std::string> vizletMessageID_;
};

class ORVOVizletCollectionReusableView : public platform::ui::CollectionReusableView {
public:
    using CollectionReusableView::CollectionReusableView;
    const ORVONestedVizletPtr& vizlet() const { return vizlet_; }
    // The previous Vizlet's view leaves; the new one's fills this view.
    void updateVizlet(ORVONestedVizletPtr vizlet);
    std::string typeName() const override { return "ORVOVizletCollectionReusableView"; }

private:
    ORVONestedVizletPtr vizlet_;
};

CARDSERVICES_API_END
