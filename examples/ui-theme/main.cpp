// An example host showing the themed UI pages:
// - the first page: the default theme's gradient, themed navigation bar,
//   type scale and named colours, laid out with the constraint operations;
// - the second page (--flows): a button that starts a pushed flow whose
//   screen is the segmented pager; its Back item leaves the flow;
// - the PIN page (--pin): set a PIN on the set-PIN screen over the real
//   master-key manager, then unlock with it on the enter-PIN screen; the
//   manager's records live in the keychain folder given (a new temporary
//   folder when none is);
// - the inbox page (--inbox): the Vizlet messages of an object store that
//   the collection sync has filled (collections "offers" and "inbox", and
//   the templates they name), a carousel above a message list; the store
//   file's folder is the application folder (its user state store);
// - the mini-app page (--mini-app): a hosted web page, served by the example
//   over HTTPS on 127.0.0.1, whose "Ping" asks the native "EchoService"
//   plug-in through the web-page bridge and shows the reply.
//
//   ui-theme [--flows]                  opens the page in a GTK window until it is closed
//   ui-theme [--flows] --png <file>     renders the page headless to a PNG instead
//                                       (the second page with the pager open)
//   ui-theme --pin [--keychain <dir>]   opens the PIN page in a GTK window
//   ui-theme --inbox --store <file>     opens the inbox page in a GTK window
//   ui-theme --mini-app                 opens the mini-app page in a GTK window
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FlowPagerScreen.h"
#include "InboxScreen.h"
#include "MiniAppScreen.h"
#include "PinScreen.h"
#include "ThemeScreen.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "collections/sync/ORVOCollectionVersionRecord.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/ObjectStore.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/window/WindowHost.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletMessage.h"

int main(int argc, char** argv) {
    bool flows = false, pin = false, inbox = false, miniApp = false;
    const char* png = nullptr;
    std::filesystem::path keychain, storeFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--flows") == 0) {
            flows = true;
        } else if (std::strcmp(argv[i], "--pin") == 0) {
            pin = true;
        } else if (std::strcmp(argv[i], "--inbox") == 0) {
            inbox = true;
        } else if (std::strcmp(argv[i], "--mini-app") == 0) {
            miniApp = true;
        } else if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc) {
            storeFile = argv[++i];
        } else if (std::strcmp(argv[i], "--keychain") == 0 && i + 1 < argc) {
            keychain = argv[++i];
        } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--flows] [--png <file>] | --pin [--keychain <dir>] | --inbox --store <file> | --mini-app\n",
                argv[0]);
            return 2;
        }
    }
    if (miniApp) {
        // The host's bundle: the images of the page's navigation bar.
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(UI_THEME_BUNDLE_DIR));
        platform::ErrorPtr error;
        auto page = theme_example::MiniAppPage::build(1, &error);
        if (!page) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "the page could not be made");
            return 1;
        }
        auto host = platform::ui::WindowHost::open(page->window, "card-services mini-app", &error);
        if (!host) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
            return 1;
        }
        page->onClose = [&host] { host->quit(); };
        host->run();
        return 0;
    }
    if (inbox) {
        if (storeFile.empty()) {
            std::fprintf(stderr, "--inbox needs --store <file>\n");
            return 2;
        }
        platform::AppFolders::setRoot(std::filesystem::absolute(storeFile).parent_path());
        platform::ManagedObjectModel model;
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        model.addEntity(ORVOCollectionVersionRecord::entityDescription());
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        platform::ErrorPtr error;
        auto store = platform::ObjectStore::open(storeFile.string(), model, &error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "the store did not open");
            return 1;
        }
        auto userStore = std::make_shared<ORVOVantorUserStore>();
        auto reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
        ORVOTemplateResolver::setupSharedResolverWithMainMOC(
            platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store), userStore);
        auto page = theme_example::InboxPage::build(reading, userStore);
        auto host = platform::ui::WindowHost::open(page->window, "card-services inbox", &error);
        if (!host) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
            return 1;
        }
        host->run();
        return 0;
    }
    if (pin) {
        if (keychain.empty()) {
            std::string folder = (std::filesystem::temp_directory_path() / "ui-theme-pin-XXXXXX").string();
            if (!mkdtemp(folder.data())) {
                std::perror("mkdtemp");
                return 1;
            }
            keychain = folder;
        }
        theme_example::registerExampleAlerts();
        auto page = theme_example::PinPage::build(keychain);
        platform::ErrorPtr error;
        auto host = platform::ui::WindowHost::open(page->window, "card-services PIN", &error);
        if (!host) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
            return 1;
        }
        host->run();
        return 0;
    }
    const double scale = png ? 2 : 1;
    theme_example::FlowPagerPage page;
    std::shared_ptr<platform::ui::Window> window;
    if (flows) {
        page = theme_example::buildFlowPagerPage(scale);
        window = page.window;
    } else {
        window = theme_example::buildThemeScreenWindow(scale);
    }
    platform::ErrorPtr error;
    if (png) {
        if (flows) {
            page.flow->start();
            platform::MainLoop::main()->runFor(1.0);  // the push slides in
            window->layoutIfNeeded();
        }
        platform::ui::RenderOptions options;
        options.scale = 2;
        if (!platform::ui::Renderer::renderToPNG(*window, png, options, &error)) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "render failed");
            return 1;
        }
        return 0;
    }
    auto host = platform::ui::WindowHost::open(window, flows ? "card-services flows" : "card-services theme", &error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
        return 1;
    }
    host->run();
    return 0;
}
