// The row cell of a store receipt in the message list. Its layout, fonts
// and colours come from the host's layout resource, which connects the four
// labels to the outlets and is registered under "InboxCellItem"; the message
// list fills the texts and the status label's text and border colours.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controls/Label.h"
#include "ui/controls/ORVOLabel.h"

CARDSERVICES_API_BEGIN

inline constexpr const char* ORVOInboxItemTableViewCellReuseIdentifier = "InboxCellItem";

class ORVOInboxItemTableViewCell : public platform::ui::TableViewCell {
public:
    using TableViewCell::TableViewCell;
    std::weak_ptr<platform::ui::Label> nameLabel;
    std::weak_ptr<platform::ui::Label> locationLabel;
    std::weak_ptr<platform::ui::Label> amountLabel;
    std::weak_ptr<ORVOLabelWithBorder> statusLabel;
    std::string typeName() const override { return "ORVOInboxItemTableViewCell"; }
};

CARDSERVICES_API_END
