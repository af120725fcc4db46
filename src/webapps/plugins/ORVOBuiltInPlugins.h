// The plug-ins that come with the system: analytics ("Analytics"), screen
// brightness ("AppAttributes"), clipboard ("Clipboard"), echo
// ("EchoService"), the page's mini-app record ("Shophook") and the device
// description ("UAInfo"), with their argument records. Each answers before
// handleMessage returns.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "webapps/plugins/ORVOJSPlugin.h"

CARDSERVICES_API_BEGIN

class ORVOAnalyticsManager;
class ORVOShophooksManager;
class WDXAgentInfo;

class ORVOReportEventPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOReportEventPayload)
    std::optional<std::string> eventName;
    std::optional<platform::Dictionary> eventAttributes;
};

class ORVOAppAttributesPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOAppAttributesPayload)
    ORVOAppAttributesPayload() = default;
    explicit ORVOAppAttributesPayload(double brightness) : brightness(brightness) {}
    std::optional<double> brightness;
};

class ORVOCopyToClipboardRequestPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOCopyToClipboardRequestPayload)
    std::optional<std::string> text;
};

class ORVOShophookPluginRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOShophookPluginRequest)
    std::optional<std::string> shophookId;
};

// "reportEvent": logs the page's event through the analytics manager; text
// attribute values show URLs without their query and fragment.
class ORVOAnalyticsPlugin : public ORVOBaseJSPlugin {
public:
    explicit ORVOAnalyticsPlugin(std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
        : analyticsManager_(std::move(analyticsManager)) {}
    const std::shared_ptr<ORVOAnalyticsManager>& analyticsManager() const { return analyticsManager_; }
    std::string JSFileToInject() const override { return "AnalyticsPlugin"; }
    std::string pluginServiceName() const override { return "Analytics"; }
    std::vector<std::string> supportedActions() const override { return {"reportEvent"}; }
    void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) override;

private:
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
};

// "getAppAttributes" and "setAppAttributes": the main screen's brightness
// (platform::ui::Application).
class ORVOAppAttributesPlugin : public ORVOBaseJSPlugin {
public:
    std::string JSFileToInject() const override { return "AppAttributesPlugin"; }
    std::string pluginServiceName() const override { return "AppAttributes"; }
    std::vector<std::string> supportedActions() const override { return {"getAppAttributes", "setAppAttributes"}; }
    // "setAppAttributes" fails, changing nothing, when "brightness" is
    // missing, not a number, outside 0..1, or refused by the screen.
    void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) override;
};

// "copyToClipboard": the text onto the general pasteboard.
class ORVOClipboardPlugin : public ORVOBaseJSPlugin {
public:
    std::string JSFileToInject() const override { return "ClipboardPlugin"; }
    std::string pluginServiceName() const override { return "Clipboard"; }
    std::vector<std::string> supportedActions() const override { return {"copyToClipboard"}; }
    void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) override;
};

// "echo": {"ping": "pong"}, whatever the arguments.
class ORVOEchoPlugin : public ORVOBaseJSPlugin {
public:
    std::string JSFileToInject() const override { return "echoPlugin"; }
    std::string pluginServiceName() const override { return "EchoService"; }
    std::vector<std::string> supportedActions() const override { return {"echo"}; }
    void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) override;
};

// "getShophookConfig": the server's JSON of the requested mini-app's record,
// or of the page's own.
class ORVOShophookPlugin : public ORVOBaseJSPlugin {
public:
    ORVOShophookPlugin(std::shared_ptr<ORVOShophooksManager> shophooksManager, std::optional<std::string> shophookID)
        : shophooksManager_(std::move(shophooksManager)), shophookId_(std::move(shophookID)) {}
    const std::shared_ptr<ORVOShophooksManager>& shophooksManager() const { return shophooksManager_; }
    const std::optional<std::string>& shophookId() const { return shophookId_; }
    std::string JSFileToInject() const override { return "ShophookPlugin"; }
    std::string pluginServiceName() const override { return "Shophook"; }
    std::vector<std::string> supportedActions() const override { return {"getShophookConfig"}; }
    void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) override;

private:
    std::shared_ptr<ORVOShophooksManager> shophooksManager_;
    std::optional<std::string> shophookId_;
};

class ORVOUAInfoPlugin;

class ORVOUAInfoPluginDelegate {
public:
    virtual ~ORVOUAInfoPluginDelegate() = default;
    // Optional: the agent description handed to the page (null: not answered).
    virtual std::shared_ptr<WDXAgentInfo> agentInfoForUAInfoPlugin(ORVOUAInfoPlugin&) { return nullptr; }
};

// "getUAInfo": the device description (ORVOUserData) of the delegate's agent
// description. It answers only pages of the mini-app it was made for
// (nullopt: only plain pages).
class ORVOUAInfoPlugin : public ORVOBaseJSPlugin {
public:
    explicit ORVOUAInfoPlugin(std::optional<std::string> shophookID) { bindToPagesOfShophook(std::move(shophookID)); }
    std::shared_ptr<ORVOUAInfoPluginDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOUAInfoPluginDelegate> delegate) { delegate_ = std::move(delegate); }
    std::string JSFileToInject() const override { return "UAInfoPlugin"; }
    std::string pluginServiceName() const override { return "UAInfo"; }
    std::vector<std::string> supportedActions() const override { return {"getUAInfo"}; }
    void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) override;

private:
    std::weak_ptr<ORVOUAInfoPluginDelegate> delegate_;
};

CARDSERVICES_API_END
