// tavrin-bench-bare-window: the yardstick for the launcher's start-up benchmark (bench/window.sh).
// A plain WebKitGTK window of the launcher's size that shows itself at once and loads a tiny
// page, with nothing of the launcher in it. Main thread only; closes with its window or a signal.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 680;
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='margin:0;background:#1d3557;color:#f1faee;font:16px sans-serif'>"
    "<h1 style='margin:0;padding:40px'>A tiny page</h1></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = webkit_web_view_new();
  gtk_widget_set_size_request(view, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
