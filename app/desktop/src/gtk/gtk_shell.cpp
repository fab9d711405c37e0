#include "gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../open_address.h"
#include "../page_runtime.h"
#include "gtk_clipboard.h"
#include "main_thread.h"
#include "vault/json.h"
#include "vault/secret.h"
#include "zoom_input.h"

namespace vl::desktop {
namespace {

constexpr const char* kScheme = "vestrel";
constexpr std::string_view kOrigin = "vestrel://app/";
constexpr const char* kPageURI = "vestrel://app/";
// The page is self-contained: inline script and style, images as data.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data:; font-src data:; connect-src 'none'; base-uri 'none'; form-action 'none'";

template <class T>
struct GFree {
    void operator()(T* p) const { g_object_unref(p); }
};

bool ours(std::string_view uri) {
    return uri.substr(0, kOrigin.size()) == kOrigin;
}

// Calls in flight on their own threads.
struct Inflight {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

// What the window's callbacks share. Lives on run()'s stack; every callback
// that can fire after run() returns holds only `alive` and `inflight`.
struct Window {
    const ShellConfig* config = nullptr;
    Shell* shell = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Context ctx = Context::background().withCancel();
    // Read and written on the main thread only: false once the view is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::shared_ptr<Inflight> inflight = std::make_shared<Inflight>();
};

struct Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::shared_ptr<bool> alive;
    SecretString text;
};

// The JavaScript engine makes its own copy of the reply, which lives until
// the page drops it; ours is wiped as soon as it is handed over.
void sendReply(WebKitScriptMessageReply* reply, JSCContext* js, std::string_view text) {
    SecretString z(text);
    z.push_back('\0');
    JSCValue* value = jsc_value_new_string(js, z.data());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

int finishReply(gpointer data) {
    auto* r = static_cast<Reply*>(data);
    if (*r->alive) {
        sendReply(r->reply, r->js, r->text.view());
        webkit_script_message_reply_unref(r->reply);
        g_object_unref(r->js);
    }
    // With the view gone the reply is left alone: answering (or releasing,
    // which answers too) would reach into a page that no longer exists.
    delete r;  // the text's buffer wipes itself
    return G_SOURCE_REMOVE;
}

// Clears the stack below its caller, where the frames of a finished call
// leave pieces of its arguments and results (copies made by the parser and
// the libraries it calls). The thread's stack outlives it in the thread cache.
[[gnu::noinline]] void burnStack() {
    char area[64 * 1024];
    wipe(area, sizeof area);
}

// Reads the page's message [name, argumentsJson].
Status readMessage(SecretString& text, std::string& name, SecretString& args) {
    int index = 0;
    Status parsed = json::parseInPlace(text, [&](json::Value root) {
        return json::readArray(root, [&](json::Value v) -> Status {
            Status s;
            if (index == 0) s = json::read(v, name);
            if (index == 1) s = json::read(v, args);
            ++index;
            return s;
        });
    });
    if (!parsed) return parsed.error();
    if (index != 2) return err("malformed bridge message");
    return {};
}

SecretString openFromPage(Shell& shell, std::string_view args) {
    std::string address;
    int count = 0;
    Status s = json::parse(args, [&](json::Value root) {
        return json::readArray(root, [&](json::Value v) -> Status {
            ++count;
            return json::read(v, address);
        });
    });
    if (!s) return replyError(s.error().wrap("openURL: ").text);
    if (count != 1) return replyError("openURL: expected 1 argument, got " + std::to_string(count));
    Status opened = shell.openURL(address);
    return replyOk(opened ? "true" : "false");
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || !ours(uri)) {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
        return TRUE;
    }
    // WebKit hands over its own copy of the message (and keeps the page's
    // string until the page lets it go); ours is wiped at once, the rest is
    // read in wiping buffers. It may hold a master password. The bytes are
    // taken as GBytes: jsc_value_to_string would leave one more copy behind.
    GBytes* raw = jsc_value_to_string_as_bytes(value);
    gsize rawSize = 0;
    auto* rawData = static_cast<char*>(const_cast<void*>(g_bytes_get_data(raw, &rawSize)));
    SecretString message(std::string_view(rawData, rawSize));
    if (rawSize > 0) wipe(rawData, rawSize);  // ours alone: the bytes were made for this call
    g_bytes_unref(raw);
    std::string name;
    SecretString args;
    Status read = readMessage(message, name, args);
    message.clear();
    if (!read) {
        webkit_script_message_reply_return_error_message(reply, read.error().text.c_str());
        return TRUE;
    }
    if (name == kOpenURL) {
        sendReply(reply, jsc_value_get_context(value), openFromPage(*w->shell, args.view()).view());
        return TRUE;
    }

    // Every call on a thread of its own: a slow sync must not hold up a copy.
    auto* pending = new Reply{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                              w->alive,
                              {}};
    auto inflight = w->inflight;
    {
        std::lock_guard lock(inflight->mu);
        ++inflight->count;
    }
    auto call = w->config->call;
    std::thread([pending, inflight, call, name = std::move(name),
                 args = std::move(args)]() mutable {
        Result<SecretString> result = call(name, args.view());
        pending->text =
            result ? replyOk(result->view()) : SecretString(replyError(result.error().text));
        args.clear();
        g_idle_add(finishReply, pending);
        {
            std::lock_guard lock(inflight->mu);
            --inflight->count;
        }
        inflight->cv.notify_all();
        burnStack();
    }).detach();
    return TRUE;
}

void onPageRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!ours(uri) || (path != "/" && path != "/index.html")) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    const std::string_view page = w->config->page;
    // The page is part of the program's image, so the stream need not copy it.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The window never leaves its page.
            if (uri != nullptr && ours(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    return TRUE;  // no context menu
}

void onViewClose(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->window != nullptr) gtk_widget_destroy(w->window);
}

void onWindowDestroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    *w->alive = false;
    w->window = nullptr;
    gtk_main_quit();
}

gboolean onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // The page holds no state that outlives a reload: it comes back locked.
    webkit_web_view_load_uri(view, kPageURI);
    return TRUE;
}

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
    return static_cast<Window*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vl-desktop");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), data);
}

WebKitSettings* makeSettings() {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    return s;
}

void styleWindow(GtkWidget* window, const WindowSettings& ws) {
    gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
    GdkGeometry geometry{};
    geometry.min_width = ws.minWidth;
    geometry.min_height = ws.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), ws.resizable ? TRUE : FALSE);
    if (ws.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    const auto& c = ws.background;
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.4f); }", c.r, c.g,
                  c.b, c.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

class GtkShell final : public Shell {
  public:
    GtkShell()
        : main_(std::make_shared<MainThread>()),
          clipboard_(std::make_shared<SystemClipboard>(main_)) {}

    std::shared_ptr<Clipboard> clipboard() override { return clipboard_; }

    Status openURL(std::string_view address) override {
        if (!mayOpenInBrowser(address)) return err("refused address");
        std::string uri(address);
        GError* e = nullptr;
        // Hands the address to the desktop's URI handler directly: no shell.
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
            Error out = err(std::string("cannot open address: ") + (e ? e->message : "unknown"));
            if (e) g_error_free(e);
            return out;
        }
        return {};
    }

    Status run(const ShellConfig& config) override;

  private:
    std::shared_ptr<MainThread> main_;
    std::shared_ptr<SystemClipboard> clipboard_;
};

Status GtkShell::run(const ShellConfig& config) {
    Window w;
    w.config = &config;
    w.shell = this;

    // Nothing the page does is kept on disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, kScheme, onPageRequest, &w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    if (config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &w);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string runtime = pageRuntimeScript();
    WebKitUserScript* script =
        webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(kMessageHandler);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(onMessage), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           nullptr);

    WebKitSettings* settings = makeSettings();
    w.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    const auto& c = config.window.background;
    GdkRGBA background{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w.view, &background);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), &w);
    g_signal_connect(w.view, "context-menu", G_CALLBACK(onContextMenu), &w);
    g_signal_connect(w.view, "close", G_CALLBACK(onViewClose), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &w);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    styleWindow(w.window, config.window);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "destroy", G_CALLBACK(onWindowDestroy), &w);
    enableZoom(w.window, w.view);
    webkit_web_view_load_uri(w.view, kPageURI);
    gtk_widget_show_all(w.window);

    std::thread startup;
    if (config.startup) startup = std::thread([&config, ctx = w.ctx] { config.startup(ctx); });

    gtk_main();

    // The window is gone. Cancel what the calls still in flight are waiting
    // for, then let them finish (their replies are dropped) before the
    // objects they use go away.
    w.ctx.cancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::unique_lock lock(w.inflight->mu);
        if (w.inflight->count == 0 || std::chrono::steady_clock::now() > deadline) break;
        w.inflight->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    main_->close();
    if (startup.joinable()) startup.join();
    {
        std::lock_guard lock(w.inflight->mu);
        if (w.inflight->count != 0) {
            // A call that ignores cancellation still uses App; ending here
            // beats pulling it out from under that call.
            std::_Exit(0);
        }
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Shell>> makeGtkShell() {
    if (!gtk_init_check(nullptr, nullptr)) return err("cannot open display");
    return std::unique_ptr<Shell>(std::make_unique<GtkShell>());
}

}  // namespace vl::desktop
