#include "shell/gtk/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "shell/access.hpp"
#include "shell/bridge.hpp"
#include "shell/fit.hpp"

namespace tavrin::gtk {
namespace {

// Everything the window needs, alive for the duration of run(). Touched on the main thread only.
// It is also the bridge's window: the operations the page may ask of it are carried out here.
struct Shell final : bridge::Window {
  Shell(const AppContext& context, Dispatcher& dispatcher)
      : context(&context), bridge(dispatcher, *this) {}

  void window_op(std::string_view op, bridge::Done done) override;
  Result<void> open_url(const std::string& url) override;

  const AppContext* context;
  bridge::Bridge bridge;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last primary-button press on the view: where and when a drag of the window starts.
  guint32 last_press_time = GDK_CURRENT_TIME;
  int last_press_x = 0, last_press_y = 0;
  bool pressed = false;
  // The monitor the window was last fitted to and the page zoom chosen for it (see fit_to).
  GdkMonitor* monitor = nullptr;
  double zoom = 1.0;
  // While work would be lost (the page says when), a close from outside the page (Alt+F4, the
  // window manager) is put to the page as a question instead of closing the window.
  bool ask_before_close = false;
  // The page asked to close (its question answered, or no work running): nothing asks again.
  bool closing = false;
};

Shell* g_shell = nullptr;  // main thread only

// ---- main-thread posting ----

// GTK calls back through C frames: nothing may be thrown across them. The only exception our
// own code can raise here is an allocation failure, after which there is nothing useful to do.
template <class Fn>
void guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    std::fputs("tavrin-launcher: unexpected failure in a window callback\n", stderr);
  }
}

gboolean run_posted(gpointer data) {
  guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `fn` on the main loop: at once when called from the main thread while the loop runs,
// otherwise at the loop's next turn. Posted work that never runs (the process is ending) is
// dropped without running.
void post(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(fn)), destroy_posted);
}

std::string view_uri(const Shell& shell) {
  const char* uri = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  return uri ? uri : "";
}

// ---- replies to the page ----

// One page call waiting for its answer. Created and destroyed on the main thread.
class Pending {
 public:
  Pending(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~Pending() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }
  Pending(const Pending&) = delete;

  void answer(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(js_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// The bridge's answer sink for `pending`: callable from any thread, exactly once. The answer is
// posted to the main thread (where it runs at once when it is already there), then `pending`
// is freed there.
bridge::Deliver deliver_to(Pending* pending) {
  return [pending](std::string envelope) {
    post([pending, envelope = std::move(envelope)] {
      pending->answer(envelope);
      delete pending;
    });
  };
}

// ---- window operations ----

// The monitor the window is on, or the one it will appear on while it has never been shown.
GdkMonitor* current_monitor(Shell& shell) {
  GdkDisplay* display = gtk_widget_get_display(shell.window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* own = gtk_widget_get_window(shell.window))
    monitor = gdk_display_get_monitor_at_window(display, own);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// Sizes the window and zooms the page so that the fixed layout fits the monitor's work area
// (panels and taskbars excluded). Nothing changes where the design size fits.
void fit_to(Shell& shell, GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const WindowDescription& desc = shell.context->window;
  const fit::Fit fit = fit::fit_window(desc.width, desc.height, area.width, area.height);
  shell.monitor = monitor;
  if (fit.scale == shell.zoom) return;
  shell.zoom = fit.scale;
  webkit_web_view_set_zoom_level(shell.view, fit.scale);
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), fit.width, fit.height);
  gtk_window_set_default_size(GTK_WINDOW(shell.window), fit.width, fit.height);
  gtk_window_resize(GTK_WINDOW(shell.window), fit.width, fit.height);
}

// Centres on the work area. A window held at the legible floor that still overhangs the area
// gets its top-left corner inside it: from there every edge can be dragged into view.
Result<void> center(Shell& shell) {
  GdkMonitor* monitor = current_monitor(shell);
  if (!monitor) return fail("no monitor to centre the window on");
  fit_to(shell, monitor);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(shell.view), &width, &height);
  const int x = area.x + std::max(0, (area.width - width) / 2);
  const int y = area.y + std::max(0, (area.height - height) / 2);
  gtk_window_move(GTK_WINDOW(shell.window), x, y);
  return {};
}

// Hands the pointer to the window manager (or GTK's own move loop without one) while the
// primary button is still down; a press that has already ended moves nothing. The move is
// anchored at the press, not at where the pointer is when the page's request arrives: on a busy
// machine the pointer has travelled by then, and the window would trail it by that distance.
void start_dragging(Shell& shell) {
  GdkDisplay* display = gtk_widget_get_display(shell.window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_screen_get_root_window(screen), pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  if (shell.pressed) x = shell.last_press_x, y = shell.last_press_y;
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), 1, x, y, shell.last_press_time);
}

Result<void> operate(Shell& shell, std::string_view op) {
  GtkWindow* window = GTK_WINDOW(shell.window);
  if (op == "center") {
    if (auto done = center(shell); !done) return fail(done.error());
  } else if (op == "show") {
    gtk_widget_show(shell.window);
    gtk_window_present(window);
  } else if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "ask_before_close") {
    shell.ask_before_close = true;
  } else if (op == "close_without_asking") {
    shell.ask_before_close = false;
  } else if (op == "close") {
    shell.closing = true;
    // Answered first; the close runs on the next turn so the reply is not sent into a
    // view that is being torn down.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer) -> gboolean {
          if (g_shell && g_shell->window) gtk_window_close(GTK_WINDOW(g_shell->window));
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  } else if (op == "start_dragging") {
    start_dragging(shell);
  }
  return {};
}

Result<void> show_uri(Shell& shell, const std::string& url) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(shell.window), url.c_str(), GDK_CURRENT_TIME, &error)) {
    std::string text = error ? error->message : "cannot open the URL";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// "minimize" is answered once the window manager has actually iconified the window, or after a
// short grace period for a manager that ignores the request: the page frees PLAY when the call
// returns, and a press between the request and the iconify would start a second game.
struct MinimizeWait {
  bridge::Done done;
  GtkWidget* window;
  gulong handler = 0;
  guint timer = 0;
};

void finish_minimize(MinimizeWait* wait) {
  if (wait->handler) g_signal_handler_disconnect(wait->window, wait->handler);
  if (wait->timer) g_source_remove(wait->timer);
  wait->done({});
  g_object_unref(wait->window);
  delete wait;
}

void minimize_then_answer(Shell& shell, bridge::Done done) {
  GtkWidget* widget = shell.window;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gtk_widget_get_visible(widget) || !gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) {
    gtk_window_iconify(GTK_WINDOW(widget));
    return done({});
  }
  auto* wait = new MinimizeWait{std::move(done), GTK_WIDGET(g_object_ref(widget))};
  wait->handler = g_signal_connect(
      widget, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) {
          auto* w = static_cast<MinimizeWait*>(data);
          guarded([w] { finish_minimize(w); });
        }
        return FALSE;
      }),
      wait);
  wait->timer = g_timeout_add(
      1500,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<MinimizeWait*>(data);
        w->timer = 0;  // this source ends as the callback returns
        guarded([w] { finish_minimize(w); });
        return G_SOURCE_REMOVE;
      },
      wait);
  gtk_window_iconify(GTK_WINDOW(widget));
}

void Shell::window_op(std::string_view op, bridge::Done done) {
  if (op == "minimize") return minimize_then_answer(*this, std::move(done));
  done(operate(*this, op));
}

Result<void> Shell::open_url(const std::string& url) { return show_uri(*this, url); }

// ---- page messages ----

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  guarded([&] {
    auto* pending = new Pending(reply, jsc_value_get_context(value));
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars ? chars : "";
      g_free(chars);
    }
    const std::string uri = view_uri(shell);
    shell.bridge.handle(text ? std::optional<std::string_view>(*text) : std::nullopt,
                        {.main_window = shell.view != nullptr, .page_uri = uri}, deliver_to(pending));
  });
  return TRUE;
}

// ---- content ----

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(Shell& shell, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (access::origin_of(uri ? uri : "") != access::kAppOrigin)
    return finish_with_error(request, "asset not found: " + std::string(uri ? uri : ""));
  auto asset = content::serve(shell.context->page, path ? path : "/");
  if (!asset) return finish_with_error(request, asset.error());

  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] { serve_request(*static_cast<Shell*>(data), request); });
}

// ---- view policy ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default: display
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // the launcher has one window
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto verdict = access::Navigation::Refuse;
  std::string target;
  guarded([&] {
    target = uri ? uri : "";
    verdict = access::decide_navigation(target, webkit_navigation_action_is_user_gesture(action));
  });
  if (verdict == access::Navigation::Allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    if (verdict == access::Navigation::OpenExternally) guarded([&] { (void)show_uri(shell, target); });
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu over the launcher screen
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == 1) {
    auto& shell = *static_cast<Shell*>(data);
    shell.last_press_time = event->time;
    shell.last_press_x = static_cast<int>(event->x_root);
    shell.last_press_y = static_cast<int>(event->y_root);
    shell.pressed = true;
  }
  return FALSE;  // the page still gets the press
}

// Ctrl + wheel would zoom; the launcher screen has one scale.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

// The only zoom is the one that fits the window to its monitor.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const double zoom = static_cast<Shell*>(data)->zoom;
  if (webkit_web_view_get_zoom_level(view) != zoom) webkit_web_view_set_zoom_level(view, zoom);
}

// A window dragged onto another monitor is fitted to that monitor's work area where it lands.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  guarded([&] {
    GdkWindow* own = gtk_widget_get_window(widget);
    if (!own || !shell.view) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), own);
    if (monitor && monitor != shell.monitor) fit_to(shell, monitor);
  });
  return FALSE;
}

// The window manager's close (Alt+F4, its menu, a taskbar's close) while the page asks to be
// asked: the page puts its question, and closes the window itself when the player confirms.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.ask_before_close || shell.closing) return FALSE;
  guarded([] { emit("close-requested", "null"); });
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.window = nullptr;
  shell.view = nullptr;
  gtk_main_quit();
}

// ---- look ----

// The launcher page's background (its --bg-dark).
constexpr char kPageBackground[] = "#060a12";

void paint_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// ---- identity ----

void set_icons(Shell& shell) {
  GList* icons = nullptr;
  for (const auto& entry : shell.context->icons) {
    if (!entry.path.ends_with(".png")) continue;
    auto bytes = content::brotli_decompress(entry.brotli);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(GTK_WINDOW(shell.window), icons);
  g_list_free_full(icons, g_object_unref);
}

#if TAVRIN_WEBDRIVER
// Test builds only: WebKitWebDriver starts this executable and drives the existing window
// instead of opening a browser window of its own.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavrin-launcher");
  webkit_application_info_set_version(info, 0, 1, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

// ---- assembly ----

WebKitWebContext* make_web_context(Shell& shell) {
  const std::string id(kApplicationId);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // A small memory cache: without one the page's preloads (wallpaper, fonts) are thrown away
  // and each is asked for and decoded a second time when the stylesheet or the image needs it,
  // after the window is already shown.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  const std::string scheme(access::kScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#if TAVRIN_WEBDRIVER
  webkit_web_context_set_automation_allowed(web, TRUE);
  g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &shell);
#endif
  return web;
}

WebKitUserContentManager* make_content_manager(Shell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string channel(bridge::kChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  const std::string source = shell.bridge.page_script();
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

void build_window(Shell& shell) {
  const WindowDescription& desc = shell.context->window;
  WebKitWebContext* web = make_web_context(shell);
  WebKitUserContentManager* manager = make_content_manager(shell);
  // The screen is one static page: composited layers buy it nothing, while setting them up
  // when the window first appears kept the page's first frame off the screen for half a second
  // (measured under software rendering by bench/window.sh).
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                            "user-content-manager", manager, "settings", settings,
#if TAVRIN_WEBDRIVER
                                            "is-controlled-by-automation", TRUE,
#endif
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_unref(web);  // the view keeps its context
  // Until the web process has sent its first frame the view draws nothing and the window's own
  // background shows: both get the page's colour, so the player never sees the toolkit's grey.
  GdkRGBA page_background;
  gdk_rgba_parse(&page_background, kPageBackground);
  webkit_web_view_set_background_color(shell.view, &page_background);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  if (!desc.zoom_shortcuts) {
    g_signal_connect(shell.view, "scroll-event", G_CALLBACK(on_scroll), &shell);
    g_signal_connect(shell.view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), &shell);
  }
  if (!desc.file_drop) gtk_drag_dest_unset(GTK_WIDGET(shell.view));
  // Loading starts the web process: the sooner, the more of the window's own set-up (icons,
  // the toolkit window) happens while that process starts.
  const std::string start(access::kStartUri);
  webkit_web_view_load_uri(shell.view, start.c_str());

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  paint_background(shell.window);
  gtk_window_set_title(window, desc.title.c_str());
  gtk_window_set_role(window, desc.label.c_str());
  gtk_window_set_decorated(window, desc.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window, desc.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(window, desc.width, desc.height);
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), desc.width, desc.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  set_icons(shell);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), &shell);
  g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure), &shell);
  // Sized for its monitor before it is first shown, so it never appears larger than the screen.
  if (GdkMonitor* monitor = current_monitor(shell)) fit_to(shell, monitor);

  gtk_widget_show(GTK_WIDGET(shell.view));
  if (desc.visible_at_start) gtk_widget_show(shell.window);
}

}  // namespace

Result<void> run(const AppContext& context, Dispatcher& dispatcher) {
  const std::string id(kApplicationId);
  g_set_prgname(id.c_str());
  gdk_set_program_class(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_application_name(std::string(kProductName).c_str());

  Shell shell(context, dispatcher);
  g_shell = &shell;
  build_window(shell);
  gtk_main();
  g_shell = nullptr;
  return {};
}

void emit(std::string_view event, std::string payload_json) {
  std::string script = bridge::event_script(event, payload_json);
  post([script = std::move(script)] {
    if (!g_shell || !g_shell->view) return;
    if (access::origin_of(view_uri(*g_shell)) != access::kAppOrigin) return;
    webkit_web_view_evaluate_javascript(g_shell->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<std::filesystem::path> resource_dir() {
  const char* data = g_get_user_data_dir();
  if (!data || !*data) return fail("no user data folder");
  return std::filesystem::path(data) / std::string(kApplicationId);
}

}  // namespace tavrin::gtk
