// The platform shell: one native window hosting a web view that shows the
// embedded page and offers the bound operations to it, plus the clipboard
// and the system browser. GTK 3 + WebKitGTK lives in gtk/; this interface
// keeps App and the bridge free of any toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform.h"
#include "vault/context.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl::desktop {

struct WindowSettings {
    std::string title = "Vestrel";
    int width = 980;
    int height = 660;
    int minWidth = 760;
    int minHeight = 520;
    struct Colour {
        std::uint8_t r, g, b, a;
    } background{11, 17, 38, 255};  // shown until the page paints
    bool resizable = true;
    bool centred = true;
};

struct ShellConfig {
    WindowSettings window;
    // The page's HTML, served as the root document.
    std::string_view page;
    // Called once, on a thread of its own, when the window is set up. The
    // context is cancelled when the window closes.
    std::function<void(const Context&)> startup;
    // Runs one bound operation; called on a thread of its own per call.
    // The result may carry passwords, so it comes in a wiping buffer.
    std::function<Result<SecretString>(std::string_view name, std::string_view argsJson)> call;
    // Lets WebKit's automation (WebKitWebDriver) drive the window.
    bool automation = false;
};

class Shell {
  public:
    virtual ~Shell() = default;
    // Shows the window and runs until it closes.
    virtual Status run(const ShellConfig& config) = 0;
    // Usable from any thread, also before run and after it has returned.
    virtual std::shared_ptr<Clipboard> clipboard() = 0;
    // Opens an address in the system's default browser, without a shell;
    // refuses what mayOpenInBrowser refuses.
    virtual Status openURL(std::string_view address) = 0;
};

}  // namespace vl::desktop
