// ORVOVizletStartLoader: the hosted page's start loader shown by the Vizlet
// popup presenter: a full-screen popup of the record's start-loader template
// with its template data as injected data, dismissed by the page when it
// fails or goes away, and by the presenter's own time-out otherwise.
//
// The host makes one per popup presenter and gives it to the page builder
// (or to the launch flow, which hands it to the pages it builds).
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "vizlets/screens/ORVOVizletPopupPresenter.h"
#include "webapps/page/ORVOGenericWebViewController.h"

CARDSERVICES_API_BEGIN

class ORVOVizletStartLoader : public ORVOStartLoaderPresenting {
public:
    // Empty without a presenter.
    static std::shared_ptr<ORVOVizletStartLoader> withPopupPresenter(
        std::shared_ptr<ORVOVizletPopupPresenter> presenter);
    explicit ORVOVizletStartLoader(std::shared_ptr<ORVOVizletPopupPresenter> presenter);

    bool presentFullscreenPopupWithTemplateID(const std::string& templateID,
                                              const std::optional<platform::Dictionary>& object,
                                              double timeout) override;
    void dismissPopup(bool animated) override;
    void invalidateTimer() override;

    const std::shared_ptr<ORVOVizletPopupPresenter>& popupPresenter() const { return presenter_; }

private:
    std::shared_ptr<ORVOVizletPopupPresenter> presenter_;
};

CARDSERVICES_API_END
