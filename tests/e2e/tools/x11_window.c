/* Window helper of the e2e tests.
 *   quorin-e2e-x11 close <pid>   sends a window-manager close request (WM_DELETE_WINDOW) to the
 *                                process's shown windows, like a title-bar close button; exit 0 when sent
 *   quorin-e2e-x11 state <pid>   prints "shown" when the process has a viewable window, else "hidden"
 *   quorin-e2e-x11 titles <pid>  prints the titles of the process's shown windows, one a line, a dialog's
 *                                (a window transient for another) with " [dialog]" after it
 *   quorin-e2e-x11 keys <pid> <title> <key>...
 *                                focuses the process's shown dialog of that title and types the keys
 *                                (X key names, "Alt+a" for a chord) as a keyboard would; exit 0 when sent,
 *                                1 when there is no such dialog */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int sent = 0;
static int viewable = 0;
static char mode = 's';
static const char* wanted_title = NULL;
static Window found = 0;

static long window_pid(Display* d, Window w, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

/* The window's UTF-8 title (_NET_WM_NAME), or NULL; free with XFree. */
static char* window_title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
      data && n > 0)
    return (char*)data;
  if (data) XFree(data);
  return NULL;
}

static void visit(Display* d, Window w, long pid, Atom pid_atom, Atom protocols, Atom del) {
  if (window_pid(d, w, pid_atom) == pid) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      viewable++;
      if (mode == 'c') {
        XEvent ev = {0};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)del;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &ev);
        sent++;
      } else if (mode == 't' || mode == 'k') {
        char* title = window_title(d, w);
        Window owner = 0;
        int dialog = XGetTransientForHint(d, w, &owner) && owner != 0;
        if (mode == 't' && title) printf("%s%s\n", title, dialog ? " [dialog]" : "");
        if (mode == 'k' && title && dialog && !found && strcmp(title, wanted_title) == 0) found = w;
        if (title) XFree(title);
      }
    }
  }
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) visit(d, children[i], pid, pid_atom, protocols, del);
    if (children) XFree(children);
  }
}

/* Presses the chord ("Escape", "Return", "Alt+a"): modifiers down, key down and up, modifiers up. */
static int press(Display* d, const char* chord) {
  char copy[64];
  snprintf(copy, sizeof copy, "%s", chord);
  KeyCode codes[4];
  int count = 0;
  for (char* part = strtok(copy, "+"); part && count < 4; part = strtok(NULL, "+")) {
    const char* name = strcmp(part, "Alt") == 0 ? "Alt_L" : strcmp(part, "Shift") == 0 ? "Shift_L" : part;
    KeySym sym = XStringToKeysym(name);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) return 0;
    codes[count++] = code;
  }
  for (int i = 0; i < count; i++) XTestFakeKeyEvent(d, codes[i], True, CurrentTime);
  for (int i = count - 1; i >= 0; i--) XTestFakeKeyEvent(d, codes[i], False, CurrentTime);
  XSync(d, False);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3 || (argv[1][0] == 'k' && argc < 5)) {
    fprintf(stderr, "usage: quorin-e2e-x11 close|state|titles <pid> | keys <pid> <title> <key>...\n");
    return 2;
  }
  mode = argv[1][0];
  if (mode == 'k') wanted_title = argv[3];
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "quorin-e2e-x11: no display\n");
    return 2;
  }
  long pid = strtol(argv[2], NULL, 10);
  visit(d, DefaultRootWindow(d), pid, XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "WM_PROTOCOLS", False),
        XInternAtom(d, "WM_DELETE_WINDOW", False));
  int status = 0;
  if (mode == 'k') {
    status = 1;
    if (found) {
      XRaiseWindow(d, found);
      XSetInputFocus(d, found, RevertToParent, CurrentTime);
      XSync(d, False);
      /* Keys typed before the focus has moved would go to the window that had it. */
      for (int wait = 0; wait < 40; wait++) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focus == found) break;
        usleep(25 * 1000);
      }
      usleep(100 * 1000);
      status = 0;
      for (int i = 4; i < argc; i++)
        if (!press(d, argv[i])) status = 3;
    }
  }
  XFlush(d);
  XCloseDisplay(d);
  if (mode == 's') {
    puts(viewable > 0 ? "shown" : "hidden");
    return 0;
  }
  if (mode == 'c') return sent > 0 ? 0 : 1;
  return status;
}
