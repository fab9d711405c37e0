// The system clipboard through GTK, usable from any thread: every access is
// run on the main thread. A secret is offered with the hint
// "x-kde-passwordManagerHint: secret" so clipboard managers skip it.
#pragma once

#include <memory>

#include "../platform.h"
#include "main_thread.h"

namespace vl::desktop {

class SystemClipboard final : public Clipboard {
  public:
    explicit SystemClipboard(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}
    Status setText(const Context& ctx, std::string_view text, bool secret) override;
    Result<std::string> text(const Context& ctx) override;

  private:
    std::shared_ptr<MainThread> main_;
};

}  // namespace vl::desktop
