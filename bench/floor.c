/* The floor the program is measured against: one GTK window holding one
   WebKitWebView that loads the given address, and nothing else (no bridge, no
   tray, no single instance, no shortcut).
     floor URL
   Built by the bench with pkg-config. The page runs on its development path. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  /* The program's main window size, so all subjects paint the same area. */
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
