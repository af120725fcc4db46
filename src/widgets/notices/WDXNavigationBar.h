// A navigation bar that hangs notification views below its bottom edge in
// priority order, lets touches reach them, and tells every view of its tree
// that adopts WDXViewAdaptable how far its centre lies from its superview's.
#pragma once

#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/NavigationBar.h"

CARDSERVICES_API_BEGIN

// Adopted by the host's views that adapt to their horizontal place.
class WDXViewAdaptable {
public:
    virtual ~WDXViewAdaptable() = default;
    // Points the view's centre lies right of its superview's (negative: left).
    virtual void setHorizontalCenterDrift(double drift) = 0;
};

class WDXNavigationBar : public platform::ui::NavigationBar {
public:
    struct NotificationRecord {
        std::shared_ptr<platform::ui::View> view;
        float height = 0;  // kept in single precision
        unsigned long priority = 0;
    };

    explicit WDXNavigationBar(const platform::ui::Rect& frame = {});

    // Refused (assertion handler) for a missing view, priority 0 or height 0.
    void showNotificationView(std::shared_ptr<platform::ui::View> view, double height, unsigned long priority);
    void hideNotificationView(const std::shared_ptr<platform::ui::View>& view);

    // In ascending priority; index i is index i of the container's subviews.
    const std::vector<NotificationRecord>& notificationViewDictionaries() const { return records_; }
    std::shared_ptr<platform::ui::View> notificationsContainer();
    double maxNotificationViewHeight() const;
    std::size_t indexForViewWithPriority(unsigned long priority) const;

    bool pointInside(platform::ui::Point point, const platform::ui::TouchEvent* event) const override;
    static void setHorizontalCenterDriftForViews(const std::vector<std::shared_ptr<platform::ui::View>>& views);
    std::string typeName() const override { return "WDXNavigationBar"; }

protected:
    void layoutSubviews() override;

private:
    void updateNotificationContainerHeight();
    std::vector<NotificationRecord> records_;
    std::shared_ptr<platform::ui::View> container_;
};

CARDSERVICES_API_END
