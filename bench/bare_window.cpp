// The floor of window_start_bench: a bare GTK3 window holding a WebKitGTK web view that loads a
// small page of its own, nothing else. Once the page has painted its first frame it sends one
// request to the URL given (as the program's page asks its endpoint for models while it starts),
// so both are timed by the same request reaching the same server (URL: the models endpoint).
//   bare_window URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: bare_window URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // Two frames: the first paints the page, the second runs once that frame is on screen.
  const std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
      "<body><h1>bare window</h1><p>a small local page</p><script>"
      "requestAnimationFrame(() => requestAnimationFrame(() => fetch('" +
      std::string(argv[1]) + "', {mode: 'no-cors'})));</script></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://127.0.0.1/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
