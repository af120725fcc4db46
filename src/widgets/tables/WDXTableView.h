// Table classes for lists that may be empty: a table that switches off
// estimated heights, a data source over an array of items with closures
// for the reuse identifier and the filling of each cell, and a table that
// shows an empty view as its background while it has no rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/TableView.h"

CARDSERVICES_API_BEGIN

// A table that uses exact heights only (estimated row, header and footer
// heights 0).
class WDXTableView : public platform::ui::TableView {
public:
    explicit WDXTableView(const platform::ui::Rect& frame = {},
                          platform::ui::TableViewStyle style = platform::ui::TableViewStyle::Plain);
    void setup();
    // For a table built from a layout resource: runs setup again.
    virtual void awakeFromNib() { setup(); }
    std::string typeName() const override { return "WDXTableView"; }
};

// One row per item in one section. The table must have a cell registered
// under every identifier the identification closure returns.
class WDXTableViewArrayDataSource : public platform::ui::TableViewDataSource {
public:
    using IdentificationBlock = std::function<std::string(const platform::Value& item)>;
    using ConfigurationBlock = std::function<void(platform::ui::TableViewCell& cell, const platform::Value& item,
                                                  const platform::IndexPath& indexPath)>;

    // Empty when either closure is missing (reported as "Wrong initializer called").
    static std::shared_ptr<WDXTableViewArrayDataSource> make(IdentificationBlock identification,
                                                             ConfigurationBlock configuration);
    static std::shared_ptr<WDXTableViewArrayDataSource> make(const std::string& identifier,
                                                             ConfigurationBlock configuration);

    const std::vector<platform::Value>& items() const { return items_; }
    void setItems(std::vector<platform::Value> items) { items_ = std::move(items); }
    const IdentificationBlock& identificationBlock() const { return identification_; }
    const ConfigurationBlock& configurationBlock() const { return configuration_; }

    std::size_t numberOfRowsInSection(platform::ui::TableView&, std::size_t) override { return items_.size(); }
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       const platform::IndexPath& path) override;

private:
    std::vector<platform::Value> items_;
    IdentificationBlock identification_;
    ConfigurationBlock configuration_;
};

// While its data source reports no rows, shows its empty view as the
// background, hides header and footer, stops scrolling and gives every
// touch to the empty view. Checked at reloadData, endUpdates and when a
// new empty view is set.
class WDXTableViewWithEmptyView : public WDXTableView {
public:
    WDXTableViewWithEmptyView(const platform::ui::Rect& frame, platform::ui::TableViewStyle style,
                              std::shared_ptr<platform::ui::View> emptyView);

    const std::shared_ptr<platform::ui::View>& emptyView() const { return emptyView_; }
    void setEmptyView(std::shared_ptr<platform::ui::View> view);
    // A data source that does not answer the number of sections has one.
    bool hasRows();
    void updateEmptyPage();

    void reloadData() override;
    void endUpdates() override;
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point,
                                                const platform::ui::TouchEvent* event) override;
    std::string typeName() const override { return "WDXTableViewWithEmptyView"; }

private:
    void initCommonWithEmptyView(std::shared_ptr<platform::ui::View> view);
    std::shared_ptr<platform::ui::View> emptyView_;
};

CARDSERVICES_API_END
